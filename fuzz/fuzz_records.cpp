// What kvb-records reads back from a records database: the rows of runs, steps, measurements
// and setting changes, with any value in any column (NULL, text of any bytes, any number),
// into listing, loading, the CSV and JSON Lines exports and the yield report; and bytes as
// the database file itself, opened as the tool opens it.
//
// Input: one byte of choices (bit 0: the bytes are the database file "records.db" instead of
// rows; bit 1: also write the report; bits 2-3: the verdict filter), then the rows. A row
// source answers every query the readers make: before each row one byte says whether there
// is one (0 ends, 0xFF fails the query), then each column the reader asks for takes its value
// from the input - NULL (one byte), text (a length byte and the bytes), a real or an integer
// (eight bytes). When the input is used up every query ends.
#include "fuzz_records.h"
#include "fuzz_station.h"
#include "records/open_source.h"
#include "records/source.h"
#include <cstdio>
#include <cstring>

namespace {

struct Input {
    const uint8_t *p = nullptr;
    size_t left = 0;
    int byte() {
        if (left == 0) return -1;
        --left;
        return *p++;
    }
    template <class T> T value() {
        T v{};
        const size_t n = std::min(sizeof v, left);
        std::memcpy(&v, p, n);
        p += n;
        left -= n;
        return v;
    }
};

struct FuzzCursor final : records::Cursor {
    explicit FuzzCursor(Input &in) : in_(in) {}
    bool next() override {
        const int b = in_.byte();
        if (b == 0xFF) error = "the query failed";
        return b > 0 && b != 0xFF;
    }
    bool is_null(int) override { return (in_.byte() & 0x0F) == 0x0F; }
    std::string text(int) override {
        const size_t n = std::min<size_t>((size_t)std::max(in_.byte(), 0), in_.left);
        std::string s(reinterpret_cast<const char *>(in_.p), n);
        in_.p += n;
        in_.left -= n;
        return s;
    }
    double real(int) override { return in_.value<double>(); }
    long long integer(int) override { return in_.value<long long>(); }

  private:
    Input &in_;
};

struct FuzzSource final : records::Source {
    Input in;
    std::unique_ptr<records::Cursor> query(const std::string &,
                                           const std::vector<std::string> &) override {
        return std::make_unique<FuzzCursor>(in);
    }
    std::string describe() const override { return "fuzz rows"; }
};

constexpr const char *DB_FILE = "records.db";
constexpr const char *SIDE_FILES[] = {"records.db-journal", "records.db-wal", "records.db-shm"};
constexpr const char *REPORT_DIR = "report";
std::FILE *sink;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzst::enter_work_dir("records", {DB_FILE, SIDE_FILES[0], SIDE_FILES[1], SIDE_FILES[2],
                                       "report/index.html", "report/chart.min.js", REPORT_DIR});
    sink = std::fopen("/dev/null", "w");
    if (!sink) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size == 0) return 0;
    const uint8_t choices = bytes[0];
    if (choices & 1) {
        // what SQLite left beside the last input's file must not change how this one reads
        for (const char *f : SIDE_FILES) std::remove(f);
        fuzzst::write_file(DB_FILE, bytes + 1, size - 1);
        std::string error;
        if (std::unique_ptr<records::Source> src = records::open_source(DB_FILE, error))
            fuzzrec::read_everything(*src, choices, sink, REPORT_DIR);
        return 0;
    }
    FuzzSource src;
    src.in = Input{bytes + 1, size - 1};
    fuzzrec::read_everything(src, choices, sink, REPORT_DIR);
    return 0;
}
