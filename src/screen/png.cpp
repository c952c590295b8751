/*
 * Turns a screen of palette indexes into an RGB PNG, either in a file, from the current surface,
 * or in a byte vector, from indexes the caller passes. Both entry points create the libpng structs
 * and choose where the bytes go, then share one routine for header, rows and end. They destroy the
 * structs themselves, whether that routine succeeded or not.
 */
#include "screen/presenter.h"
#include "screen/surface.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

namespace scr {

namespace {

// Writes SCREEN_W x SCREEN_H palette indexes as 8-bit RGB through png's write callback.
// False on a PNG error.
bool write_rgb_png(png_structp png, png_infop info, const uint8_t *indexes) {
    // Built before setjmp, so the error return still destroys it normally.
    std::vector<uint8_t> row(SCREEN_W * 3);
    // A libpng error in the calls below jumps back here, while this frame is still live.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, SCREEN_W, SCREEN_H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            // Only the low four bits choose the colour: 0x1F picks entry 15.
            const Rgb &c = PALETTE[indexes[y * SCREEN_W + x] & 0x0F];
            row[x * 3] = c.r;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.b;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    return true;
}

void append_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Must be given: with a null flush callback libpng would treat the vector pointer as a FILE.
void no_flush(png_structp) {}

} // namespace

bool write_png(const std::string &path, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot write snapshot '" + path + "': " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        if (png) png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        error = "cannot write snapshot '" + path + "': out of memory";
        return false;
    }
    png_init_io(png, f);
    const bool written = write_rgb_png(png, info, &surface().px[0][0]);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        std::fclose(f);
        error = "cannot write snapshot '" + path + "': PNG error";
        return false;
    }
    // Buffered bytes may reach the disk only now, so a full disk can first show here.
    bool ok = std::fclose(f) == 0;
    if (!ok) error = "cannot write snapshot '" + path + "': " + std::strerror(errno);
    return ok;
}

// Needs SCREEN_W * SCREEN_H indexes, row by row; on false, out may hold part of an image.
bool encode_png(const uint8_t *indexes, std::vector<uint8_t> &out) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        if (png) png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    const bool ok = write_rgb_png(png, info, indexes);
    png_destroy_write_struct(&png, &info);
    return ok;
}

} // namespace scr
