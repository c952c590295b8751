// The operator's panel of a PC's sockets: every socket's screen as its station draws it, 2 x 2,
// the socket the keys go to framed, and under each screen a line with the socket's state.
//
// Layout (panel pixels): each socket has a cell of CELL_W x CELL_H, in two columns and two rows
// (socket 1 top left, 2 top right, 3 bottom left, 4 bottom right); in a cell, a frame of
// BORDER pixels round the station's 640 x 480 screen and the label line of LABEL_H under it.
#pragma once
#include "kvb-panel/live_client.h"
#include <memory>
#include <string>
#include <vector>

namespace panel {

constexpr int BORDER = 4;
constexpr int LABEL_H = 20;
constexpr int CELL_W = 640 + 2 * BORDER;
constexpr int CELL_H = 480 + 2 * BORDER + LABEL_H;
constexpr int COLUMNS = 2;
constexpr int MAX_SOCKETS = 4;
constexpr int PANEL_W = COLUMNS * CELL_W;
constexpr int PANEL_H = 2 * CELL_H;

// The key that selects the next socket: F12, which no station screen reads (the stations take
// F1-F10 and the keys of the key script's list).
constexpr const char *NEXT_SOCKET_KEY = "F12";

struct Socket {
    std::unique_ptr<LiveClient> live;
    std::string token; // empty: read-only, no key is sent
    std::string note;  // what became of the last key, when it did not reach the station
};

class Panel {
  public:
    // `view_only` (jig mode): no key is sent and no socket is framed as taking them.
    Panel(std::vector<Socket> sockets, bool view_only);

    std::vector<Socket> &sockets() { return sockets_; }
    int selected() const { return selected_; } // 0-based
    bool view_only() const { return view_only_; }
    // Selects a socket (0-based); false when there is none of that number or keys are off.
    bool select(int index);
    void select_next();
    // The socket whose cell holds the panel pixel (x, y), -1 for none.
    int socket_at(int x, int y) const;
    // A key the operator typed, as its key script token ("Enter", "char:A"): the panel's own
    // F12 selects the next socket, any other goes to the selected socket with its token. Nothing
    // is sent in view-only mode or to a socket without a token. The HTTP status of the
    // station's answer (200 taken), or 0 when nothing was sent or the station was not reached.
    int key(const std::string &name);

    // The whole panel as 0x00RRGGBB pixels, PANEL_W x PANEL_H, row by row.
    void compose(std::vector<uint32_t> &rgb) const;
    // The label line of a socket as the panel draws it.
    std::string label(int index) const;
    // The state word of a socket: "TESTING", "WAITING FOR A KEY", "PASSED", "FAILED",
    // "ABORTED", "READY", or "NOT CONNECTED".
    std::string state_word(int index) const;

  private:
    std::vector<Socket> sockets_;
    bool view_only_;
    int selected_ = 0;
};

// The panel's pixels as an 8-bit RGB PNG file. False with error naming the file on failure.
bool write_panel_png(const std::string &path, const std::vector<uint32_t> &rgb, std::string &error);

} // namespace panel
