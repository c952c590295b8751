// The rules the figures are counted by, as SQL text shared by the database's own rollups (their
// triggers, in schema.h) and by the readers that count the same from the rows themselves
// (report, line): one text for each rule, so a day's row and the rows it sums cannot disagree.
//
// Each macro takes the names it works on as string literals (an alias, a column, a trigger's
// NEW or OLD) and gives one string literal.
#pragma once

// The largest finite double, as the statements write it: a value is finite when it lies in
// [-KVB_MAX_REAL, KVB_MAX_REAL].
#define KVB_MAX_REAL "1.7976931348623157e308"
#define KVB_FINITE(V) V " BETWEEN -" KVB_MAX_REAL " AND " KVB_MAX_REAL

// A board retested: run R (an alias of runs) is a retest when an ended run of the same
// procedure with the same board id started before it (started_utc, then uuid, decide), in any
// period and on any station (the index runs_board serves it).
#define KVB_RETEST(R)                                                                              \
    "(" R ".board_id IS NOT NULL AND " R ".verdict IN ('pass', 'fail') AND EXISTS ("               \
    "SELECT 1 FROM runs AS earlier WHERE earlier.board_id = " R ".board_id "                       \
    "AND earlier.procedure = " R ".procedure AND earlier.verdict IN ('pass', 'fail') "             \
    "AND (earlier.started_utc < " R ".started_utc "                                                \
    "OR (earlier.started_utc = " R ".started_utc AND earlier.uuid < " R ".uuid))))"

// A group's yield counts over runs R: its runs, those aborted (or still running), failed,
// passed in the first attempt of a board's first run, passed at all, and the boards tested
// (ended runs that are no retest). First-pass yield is first_pass / boards, final yield
// final_pass / (failed + final_pass).
#define KVB_YIELD_COUNTS(R)                                                                        \
    "count(*) AS runs, "                                                                           \
    "sum(CASE WHEN " R ".verdict IN ('aborted', 'running') THEN 1 ELSE 0 END) AS aborted, "        \
    "sum(CASE WHEN " R ".verdict = 'fail' THEN 1 ELSE 0 END) AS failed, "                          \
    "sum(CASE WHEN " R ".verdict = 'pass' AND " R ".attempts <= 1 AND NOT " KVB_RETEST(            \
        R) " THEN 1 ELSE 0 END) AS first_pass, "                                                   \
           "sum(CASE WHEN " R ".verdict = 'pass' THEN 1 ELSE 0 END) AS final_pass, "               \
           "sum(CASE WHEN " R                                                                      \
           ".verdict IN ('pass', 'fail') AND NOT " KVB_RETEST(R) " THEN 1 ELSE 0 END) AS boards"

// The failing steps of runs r (steps s, each the first failing step of its attempt, of runs
// that lost an attempt): a first-attempt failure when the run went on or failed, a final
// failure in the last attempt of a failed run.
#define KVB_PARETO_WHERE                                                                           \
    "(r.verdict = 'fail' OR r.attempts > 1) AND s.seq = (SELECT min(t.seq) FROM steps t "          \
    "WHERE t.run_uuid = s.run_uuid AND t.attempt = s.attempt AND t.verdict = 'fail')"
#define KVB_PARETO_COUNTS                                                                          \
    "sum(CASE WHEN s.attempt = 1 AND (r.attempts > 1 OR r.verdict = 'fail') THEN 1 ELSE 0 "        \
    "END) AS first_fail, "                                                                         \
    "sum(CASE WHEN r.verdict = 'fail' AND s.attempt >= r.attempts AND s.attempt = (SELECT "        \
    "max(t.attempt) FROM steps t WHERE t.run_uuid = s.run_uuid AND t.verdict = 'fail') "           \
    "THEN 1 ELSE 0 END) AS final_fail"

// Decimal places of a value's shortest text (0 to 9, else 17): its resolution. A value judged
// as a 32-bit float (S is 1) is taken at that float's precision.
#define KVB_PLACES_AT(V, S, P, D)                                                                  \
    " WHEN abs(round(" V " * " P ") / " P " - " V ") <= " S " * abs(" V ") * 6e-8 THEN " D
#define KVB_PLACES(V, S)                                                                           \
    "CASE WHEN " V " = round(" V ") THEN 0" KVB_PLACES_AT(V, S, "1e1", "1")                        \
        KVB_PLACES_AT(V, S, "1e2", "2") KVB_PLACES_AT(V, S, "1e3", "3")                            \
            KVB_PLACES_AT(V, S, "1e4", "4") KVB_PLACES_AT(V, S, "1e5", "5")                        \
                KVB_PLACES_AT(V, S, "1e6", "6") KVB_PLACES_AT(V, S, "1e7", "7")                    \
                    KVB_PLACES_AT(V, S, "1e8", "8") KVB_PLACES_AT(V, S, "1e9", "9") " ELSE 17 END"

// --- the days' rows -------------------------------------------------------------------------
// run_days: per day, station and procedure, the yield counts and the moments of the runs'
// durations; step_days: per day, station, procedure and step, its failures (first attempt,
// final); measurement_days: per day, station, procedure, measurement and window, the readings'
// count, those outside their window, their sums about the group's first reading (ref), least,
// greatest, resolution and newest start. A window's open limit is stored as an infinite one
// (so it can be part of the key). Every figure of a day is the same count the readers make
// from its rows.
//
// A group of run_days is made anew from its runs at each change of one of them (and with it the
// groups of the other runs of the same board and procedure, whose retest the change may
// decide); G is a query giving (day, station, procedure) rows.
#define KVB_RUN_DAYS_REFRESH(G)                                                                    \
    "DELETE FROM run_days WHERE (day, station, procedure) IN (" G ");\n" KVB_RUN_DAYS_INSERT(G)
// clang-format off
#define KVB_RUN_DAYS_INSERT(G)                                                                     \
    "INSERT INTO run_days (day, station, procedure, runs, aborted, failed, first_pass, "           \
    "final_pass, boards, dur_n, dur_ref, dur_s1, dur_s2, dur_min, dur_max, dur_places) "           \
    "SELECT g.day, g.station, g.procedure, " KVB_YIELD_COUNTS("r") ", "                            \
    "sum(CASE WHEN " KVB_FINITE("r.duration_s") " THEN 1 ELSE 0 END), g.ref, "                     \
    "sum(CASE WHEN " KVB_FINITE("r.duration_s") " THEN r.duration_s - g.ref END), "                \
    "sum(CASE WHEN " KVB_FINITE("r.duration_s") " THEN (r.duration_s - g.ref) * "                  \
    "(r.duration_s - g.ref) END), "                                                                \
    "min(CASE WHEN " KVB_FINITE("r.duration_s") " THEN r.duration_s END), "                        \
    "max(CASE WHEN " KVB_FINITE("r.duration_s") " THEN r.duration_s END), "                        \
    "max(CASE WHEN " KVB_FINITE("r.duration_s") " THEN " KVB_PLACES("r.duration_s", "0") " END) "  \
    "FROM (SELECT g0.day AS day, g0.station AS station, g0.procedure AS procedure, "               \
    "(SELECT d.duration_s FROM runs d WHERE substr(d.started_utc, 1, 10) = g0.day AND "            \
    "d.station = g0.station AND d.procedure = g0.procedure AND " KVB_FINITE("d.duration_s")        \
    " LIMIT 1) AS ref FROM (" G ") g0) g JOIN runs r ON substr(r.started_utc, 1, 10) = g.day "     \
    "AND r.station = g.station AND r.procedure = g.procedure "                                     \
    "GROUP BY g.day, g.station, g.procedure, g.ref;\n"
// clang-format on
// run_days' rows of every group at once, in one pass over the runs (each group's sums about its
// least duration): the same counts KVB_RUN_DAYS_INSERT makes of the groups it is given.
// clang-format off
#define KVB_RUN_DAYS_ALL                                                                           \
    "INSERT INTO run_days (day, station, procedure, runs, aborted, failed, first_pass, "           \
    "final_pass, boards, dur_n, dur_ref, dur_s1, dur_s2, dur_min, dur_max, dur_places) "           \
    "SELECT r.day, r.station, r.procedure, " KVB_YIELD_COUNTS("r") ", "                            \
    "sum(CASE WHEN " KVB_FINITE("r.duration_s") " THEN 1 ELSE 0 END), r.ref, "                     \
    "sum(CASE WHEN " KVB_FINITE("r.duration_s") " THEN r.duration_s - r.ref END), "                \
    "sum(CASE WHEN " KVB_FINITE("r.duration_s") " THEN (r.duration_s - r.ref) * "                  \
    "(r.duration_s - r.ref) END), "                                                                \
    "min(CASE WHEN " KVB_FINITE("r.duration_s") " THEN r.duration_s END), "                        \
    "max(CASE WHEN " KVB_FINITE("r.duration_s") " THEN r.duration_s END), "                        \
    "max(CASE WHEN " KVB_FINITE("r.duration_s") " THEN " KVB_PLACES("r.duration_s", "0") " END) "  \
    "FROM (SELECT uuid, station, procedure, started_utc, board_id, verdict, attempts, "            \
    "duration_s, substr(started_utc, 1, 10) AS day, min(CASE WHEN " KVB_FINITE("duration_s")       \
    " THEN duration_s END) OVER (PARTITION BY substr(started_utc, 1, 10), station, procedure) "    \
    "AS ref FROM runs) r GROUP BY r.day, r.station, r.procedure, r.ref;\n"
// clang-format on
// The groups of a run's change: its own, and those of the runs of its board and procedure.
#define KVB_RUN_GROUPS(DAY, STATION, PROCEDURE, BOARD)                                             \
    "SELECT " DAY " AS day, " STATION " AS station, " PROCEDURE " AS procedure UNION "             \
    "SELECT substr(b.started_utc, 1, 10), b.station, b.procedure FROM runs b "                     \
    "WHERE b.board_id = " BOARD " AND b.procedure = " PROCEDURE
// step_days' rows of the runs COND takes (runs r).
#define KVB_STEP_DAYS_INSERT(COND)                                                                 \
    "INSERT INTO step_days (day, station, procedure, step, first_fail, final_fail) "               \
    "SELECT substr(r.started_utc, 1, 10), r.station, r.procedure, s.name, " KVB_PARETO_COUNTS      \
    " FROM runs r JOIN steps s ON s.run_uuid = r.uuid AND s.verdict = 'fail' WHERE " COND          \
    " AND " KVB_PARETO_WHERE " GROUP BY substr(r.started_utc, 1, 10), r.station, "                 \
    "r.procedure, s.name;\n"
// A group of step_days made anew from its runs' failing steps.
#define KVB_STEP_DAYS_REFRESH(DAY, STATION, PROCEDURE)                                             \
    "DELETE FROM step_days WHERE day = " DAY " AND station = " STATION                             \
    " AND procedure = " PROCEDURE                                                                  \
    ";\n" KVB_STEP_DAYS_INSERT("substr(r.started_utc, 1, 10) = " DAY " AND r.station = " STATION   \
                               " AND r.procedure = " PROCEDURE)
// measurement_days' rows of the readings COND takes (measurements m), each group's sums about
// its least reading; NONE_LOW and NONE_HIGH are the dialect's infinities.
#define KVB_MEASUREMENT_DAYS_INSERT(COND, NONE_LOW, NONE_HIGH)                                     \
    "INSERT INTO measurement_days (day, station, procedure, name, unit, low, high, "               \
    "single_precision, n, outside, ref, s1, s2, smallest, largest, places, newest) "               \
    "SELECT day, station, procedure, name, unit, low, high, sp, count(*), sum(o), ref, "           \
    "sum(v - ref), sum((v - ref) * (v - ref)), min(v), max(v), max(p), max(started) FROM "         \
    "(SELECT substr(m.started_utc, 1, 10) AS day, m.station AS station, r.procedure AS "           \
    "procedure, m.name AS name, m.unit AS unit, coalesce(m.low, " NONE_LOW ") AS low, "            \
    "coalesce(m.high, " NONE_HIGH ") AS high, m.single_precision AS sp, m.value AS v, "            \
    "CASE WHEN m.value < m.low OR m.value > m.high THEN 1 ELSE 0 END AS o, " KVB_PLACES(           \
        "m.value",                                                                                 \
        "m.single_precision") " AS p, m.started_utc AS started, "                                  \
                              "min(m.value) OVER (PARTITION BY substr(m.started_utc, 1, 10), "     \
                              "m.station, m.name) AS ref "                                         \
                              "FROM measurements m JOIN runs r ON r.uuid = m.run_uuid WHERE " COND \
                              " AND " KVB_FINITE("m.value") ") x "                                 \
                                                            "GROUP BY day, station, procedure, "   \
                                                            "name, unit, low, high, sp, ref;\n"
// Every day's rows counted at once from all the rows there are (into empty days' tables): a
// database's rows of before its figures were kept, and a bulk import's.
#define KVB_DAYS_FROM_ROWS(NONE_LOW, NONE_HIGH)                                                    \
    KVB_RUN_DAYS_ALL                                                                               \
    KVB_STEP_DAYS_INSERT("1 = 1")                                                                  \
    KVB_MEASUREMENT_DAYS_INSERT("m.station IS NOT NULL", NONE_LOW, NONE_HIGH)
// A group of measurement_days (one day, station and measurement) made anew from its readings.
#define KVB_MEASUREMENT_DAYS_REFRESH(DAY, STATION, NAME, NONE_LOW, NONE_HIGH)                      \
    "DELETE FROM measurement_days WHERE day = " DAY " AND station = " STATION " AND name = " NAME  \
    ";\n" KVB_MEASUREMENT_DAYS_INSERT("m.started_utc >= " DAY " AND m.started_utc < " DAY          \
                                      " || 'T99' AND m.station = " STATION " AND m.name = " NAME,  \
                                      NONE_LOW, NONE_HIGH)
// One reading added to its group.
#define KVB_MEASUREMENT_DAYS_ADD(DAY, STATION, PROCEDURE, STARTED, M, NONE_LOW, NONE_HIGH, LEAST,  \
                                 GREATEST, WHERE)                                                  \
    "INSERT INTO measurement_days (day, station, procedure, name, unit, low, high, "               \
    "single_precision, n, outside, ref, s1, s2, smallest, largest, places, newest) "               \
    "SELECT " DAY ", " STATION ", " PROCEDURE ", " M ".name, " M ".unit, coalesce(" M              \
    ".low, " NONE_LOW "), coalesce(" M ".high, " NONE_HIGH "), " M ".single_precision, 1, "        \
    "CASE WHEN " M ".value < " M ".low OR " M ".value > " M ".high THEN 1 ELSE 0 END, " M          \
    ".value, 0, 0, " M ".value, " M ".value, " KVB_PLACES(                                         \
        M ".value", M                                                                              \
        ".single_precision") ", " STARTED " " WHERE                                                \
                             " ON CONFLICT (day, station, procedure, name, unit, low, high, "      \
                             "single_precision) DO UPDATE SET n = measurement_days.n + 1, "        \
                             "outside = measurement_days.outside + excluded.outside, "             \
                             "s1 = measurement_days.s1 + (excluded.ref - measurement_days.ref), "  \
                             "s2 = measurement_days.s2 + (excluded.ref - measurement_days.ref) * " \
                             "(excluded.ref - measurement_days.ref), "                             \
                             "smallest = " LEAST                                                   \
                             "(measurement_days.smallest, excluded.smallest), "                    \
                             "largest = " GREATEST                                                 \
                             "(measurement_days.largest, excluded.largest), "                      \
                             "places = " GREATEST "(measurement_days.places, excluded.places), "   \
                             "newest = " GREATEST "(measurement_days.newest, excluded.newest);\n"

// --- the days' cells (the line's server) ----------------------------------------------------
// A histogram's bins, counted ahead per day: measurement_cells holds per day, station,
// procedure and measurement how many readings lie in each cell of a grid, duration_cells the
// same of the runs' durations. A group's cells are laid out for the bins its day alone would be
// drawn in: their width w is the least of 1, 2, 5 x 10^k that covers the group's extent in
// KVB_EXTENT_BINS bins (kvb_cell_width; 0 while the extent is one value: then a row holds one value
// itself), each cell half of w wide and kept as its centre (kvb_cell_of). The bins of any period
// that holds the day are no narrower (the report widens its bins from the values' resolution by 1,
// 2, 5, 10, ... until the period's extent, window included, fits KVB_EXTENT_BINS), and when
// their width is a whole multiple of w every cell lies in one bin, so a bin counts the cells it
// holds (else KVB_CELLS_WIDER, KVB_CELLS_2_UNDER_5). A reading is added to the cells of its group's
// extent at that time (a group's cells may so have several widths); a reading or run taken away
// makes its group anew.

// A histogram's bins span its extent (window included) in at most this many bins of the
// narrowest width that fits (the report's layout; the cells' widths follow the same rule).
#define KVB_EXTENT_BINS 297
#define KVB_TEXT_OF(X) #X
#define KVB_TEXT(X) KVB_TEXT_OF(X)
// A value on a bin's (or cell's) lower edge lies in it, though the division that finds its bin
// may come out a hair short of the whole number: a bin is found from (v - lo) / w plus this.
#define KVB_BIN_NUDGE "1e-9"
// Cells of C.width that some bin W wide would split: cells wider than the bins, or of 2 x 10^k
// under bins of 5 x 10^k (of two widths of the rule the wider is a whole multiple of the
// narrower but for these: 2.5 times). A group with such cells is counted from its rows. Each is
// one range of a series' widths (asked for apart, each is one range of an index).
#define KVB_CELLS_WIDER(C, W) C ".width > " W " * (1 + 1e-9)"
#define KVB_CELLS_2_UNDER_5(C, W)                                                                  \
    C ".width BETWEEN " W " / 2.5 * (1 - 1e-9) AND " W " / 2.5 * (1 + 1e-9)"
// clang-format off
#define KVB_CELL_DECADE                                                                            \
    "power(10::double precision, floor(log(least(greatest(span / " KVB_TEXT(KVB_EXTENT_BINS)       \
    ", 1e-300), 1e300))))"
#define KVB_CELL_FUNCTIONS                                                                         \
    "CREATE FUNCTION kvb_cell_width(span double precision) RETURNS double precision\n"             \
    "IMMUTABLE PARALLEL SAFE LANGUAGE sql AS $kvb$\n"                                              \
    "SELECT CASE WHEN NOT (span > 0 AND span < 1e300) THEN 0::double precision\n"                  \
    "    WHEN span / " KVB_TEXT(KVB_EXTENT_BINS) " <= " KVB_CELL_DECADE " THEN " KVB_CELL_DECADE "\n"  \
    "    WHEN span / " KVB_TEXT(KVB_EXTENT_BINS) " <= 2 * " KVB_CELL_DECADE " THEN 2 * " KVB_CELL_DECADE "\n" \
    "    WHEN span / " KVB_TEXT(KVB_EXTENT_BINS) " <= 5 * " KVB_CELL_DECADE " THEN 5 * " KVB_CELL_DECADE "\n" \
    "    ELSE 10 * " KVB_CELL_DECADE " END $kvb$;\n"                                              \
    "CREATE FUNCTION kvb_cell_of(v double precision, w double precision) RETURNS double precision\n"\
    "IMMUTABLE PARALLEL SAFE LANGUAGE sql AS $kvb$\n"                                              \
    "SELECT CASE WHEN w > 0 AND abs(v) < 1e14 * w\n"                                               \
    "    THEN (floor(v / (w / 2) + " KVB_BIN_NUDGE ") + 0.5) * (w / 2) ELSE v END $kvb$;\n"
// measurement_cells' rows of the readings COND takes (measurements m), each group's at its
// whole extent.
#define KVB_MEASUREMENT_CELLS_INSERT(COND)                                                         \
    "INSERT INTO measurement_cells (day, station, procedure, name, width, value, n)\n"             \
    "SELECT day, station, procedure, name, w, kvb_cell_of(v, w), count(*) FROM (\n"                \
    "    SELECT substr(m.started_utc, 1, 10) AS day, m.station AS station, r.procedure AS\n"       \
    "        procedure, m.name AS name, m.value AS v,\n"                                           \
    "        kvb_cell_width(max(m.value) OVER g - min(m.value) OVER g) AS w\n"                     \
    "    FROM measurements m JOIN runs r ON r.uuid = m.run_uuid\n"                                 \
    "    WHERE " COND " AND " KVB_FINITE("m.value") "\n"                                           \
    "    WINDOW g AS (PARTITION BY substr(m.started_utc, 1, 10), m.station, r.procedure,\n"        \
    "        m.name)) x\n"                                                                         \
    "GROUP BY day, station, procedure, name, w, kvb_cell_of(v, w);\n"
// duration_cells' rows of the runs COND takes.
#define KVB_DURATION_CELLS_INSERT(COND)                                                            \
    "INSERT INTO duration_cells (day, station, procedure, width, value, n)\n"                       \
    "SELECT day, station, procedure, w, kvb_cell_of(v, w), count(*) FROM (\n"                      \
    "    SELECT substr(started_utc, 1, 10) AS day, station, procedure, duration_s AS v,\n"         \
    "        kvb_cell_width(max(duration_s) OVER g - min(duration_s) OVER g) AS w\n"               \
    "    FROM runs WHERE " COND " AND " KVB_FINITE("duration_s") "\n"                              \
    "    WINDOW g AS (PARTITION BY substr(started_utc, 1, 10), station, procedure)) x\n"           \
    "GROUP BY day, station, procedure, w, kvb_cell_of(v, w);\n"
// clang-format on

// --- a run's change added to its day's row -------------------------------------------------
// run_days kept in a constant number of index look-ups per change of a run, never by counting
// its day again: a run that leaves its group (R is OLD: taken away, or its version before a
// change) takes its own counts out of it; one that comes (R is NEW) adds them. Of a board's
// runs (one procedure) only the first ended one counts as a board (and maybe a first pass), so
// a run that leaves as its board's first hands that over to the next first ended run left, and
// one that comes before its board's first takes it from that run (a run arriving late). Each
// look-up leaves R's own uuid out: in a change the table already holds the run's new version.
// LEAST and GREATEST are the dialect's (least / greatest, or SQLite's min / max of two).
//
// R is its board's first ended run of its procedure (among the other runs).
// clang-format off
#define KVB_FIRST_OF(R)                                                                            \
    "(" R ".board_id IS NULL OR NOT EXISTS (SELECT 1 FROM runs AS earlier "                        \
    "WHERE earlier.board_id = " R ".board_id AND earlier.procedure = " R ".procedure "            \
    "AND earlier.uuid <> " R ".uuid AND earlier.verdict IN ('pass', 'fail') "                      \
    "AND (earlier.started_utc < " R ".started_utc "                                                \
    "OR (earlier.started_utc = " R ".started_utc AND earlier.uuid < " R ".uuid))))"
// The first ended run of R's board and procedure other than R (a query of at most one row).
#define KVB_BOARD_FIRST(R)                                                                         \
    "SELECT f.started_utc, f.station, f.procedure, f.verdict, f.attempts FROM runs f "             \
    "WHERE f.board_id = " R ".board_id AND f.procedure = " R ".procedure "                         \
    "AND f.uuid <> " R ".uuid AND f.verdict IN ('pass', 'fail') "                                  \
    "ORDER BY f.started_utc, f.uuid LIMIT 1"
// R's duration when it is a number, else NULL.
#define KVB_DUR_OF(R) "CASE WHEN " KVB_FINITE(R ".duration_s") " THEN " R ".duration_s END"
// S (1 or -1) times R's counts in its group.
#define KVB_RUN_DAY_PUT(R, S, LEAST, GREATEST)                                                     \
    "INSERT INTO run_days (day, station, procedure, runs, aborted, failed, first_pass, "           \
    "final_pass, boards, dur_n, dur_ref, dur_s1, dur_s2, dur_min, dur_max, dur_places) "           \
    "SELECT substr(" R ".started_utc, 1, 10), " R ".station, " R ".procedure, " S ", "             \
    S " * CASE WHEN " R ".verdict IN ('aborted', 'running') THEN 1 ELSE 0 END, "                   \
    S " * CASE WHEN " R ".verdict = 'fail' THEN 1 ELSE 0 END, "                                    \
    S " * CASE WHEN " R ".verdict = 'pass' AND " R ".attempts <= 1 AND " KVB_FIRST_OF(R)           \
    " THEN 1 ELSE 0 END, "                                                                         \
    S " * CASE WHEN " R ".verdict = 'pass' THEN 1 ELSE 0 END, "                                    \
    S " * CASE WHEN " R ".verdict IN ('pass', 'fail') AND " KVB_FIRST_OF(R) " THEN 1 ELSE 0 END, " \
    S " * CASE WHEN " KVB_FINITE(R ".duration_s") " THEN 1 ELSE 0 END, " KVB_DUR_OF(R) ", "        \
    "CASE WHEN " KVB_FINITE(R ".duration_s") " THEN 0 END, "                                       \
    "CASE WHEN " KVB_FINITE(R ".duration_s") " THEN 0 END, " KVB_DUR_OF(R) ", " KVB_DUR_OF(R) ", " \
    "CASE WHEN " KVB_FINITE(R ".duration_s") " THEN " KVB_PLACES(R ".duration_s", "0") " END "     \
    "WHERE true ON CONFLICT (day, station, procedure) DO UPDATE SET "                              \
    "runs = run_days.runs + excluded.runs, aborted = run_days.aborted + excluded.aborted, "        \
    "failed = run_days.failed + excluded.failed, "                                                 \
    "first_pass = run_days.first_pass + excluded.first_pass, "                                     \
    "final_pass = run_days.final_pass + excluded.final_pass, "                                     \
    "boards = run_days.boards + excluded.boards, dur_n = run_days.dur_n + excluded.dur_n, "        \
    "dur_ref = CASE WHEN run_days.dur_n + excluded.dur_n = 0 THEN NULL "                           \
    "ELSE coalesce(run_days.dur_ref, excluded.dur_ref) END, "                                      \
    "dur_s1 = CASE WHEN run_days.dur_n + excluded.dur_n = 0 THEN NULL "                            \
    "WHEN excluded.dur_ref IS NULL THEN run_days.dur_s1 ELSE coalesce(run_days.dur_s1, 0) + " S    \
    " * (excluded.dur_ref - coalesce(run_days.dur_ref, excluded.dur_ref)) END, "                   \
    "dur_s2 = CASE WHEN run_days.dur_n + excluded.dur_n = 0 THEN NULL "                            \
    "WHEN excluded.dur_ref IS NULL THEN run_days.dur_s2 ELSE coalesce(run_days.dur_s2, 0) + " S    \
    " * (excluded.dur_ref - coalesce(run_days.dur_ref, excluded.dur_ref)) * "                      \
    "(excluded.dur_ref - coalesce(run_days.dur_ref, excluded.dur_ref)) END, "                      \
    "dur_min = CASE WHEN run_days.dur_n + excluded.dur_n = 0 THEN NULL WHEN " S " < 0 "            \
    "OR excluded.dur_min IS NULL THEN run_days.dur_min WHEN run_days.dur_min IS NULL THEN "        \
    "excluded.dur_min ELSE " LEAST "(run_days.dur_min, excluded.dur_min) END, "                    \
    "dur_max = CASE WHEN run_days.dur_n + excluded.dur_n = 0 THEN NULL WHEN " S " < 0 "            \
    "OR excluded.dur_max IS NULL THEN run_days.dur_max WHEN run_days.dur_max IS NULL THEN "        \
    "excluded.dur_max ELSE " GREATEST "(run_days.dur_max, excluded.dur_max) END, "                 \
    "dur_places = CASE WHEN run_days.dur_n + excluded.dur_n = 0 THEN NULL WHEN " S " < 0 "         \
    "OR excluded.dur_places IS NULL THEN run_days.dur_places WHEN run_days.dur_places IS NULL "    \
    "THEN excluded.dur_places ELSE " GREATEST "(run_days.dur_places, excluded.dur_places) END;\n"
// R's group key as a condition on run_days.
#define KVB_RUN_DAY_IS(R)                                                                          \
    "day = substr(" R ".started_utc, 1, 10) AND station = " R ".station AND procedure = " R        \
    ".procedure"
// Board and first-pass counts of the first ended run of R's board (other than R) moved by D.
#define KVB_BOARD_FIRST_MOVE(R, D)                                                                 \
    "UPDATE run_days SET boards = boards + " D ", first_pass = first_pass + " D " * (SELECT "      \
    "CASE WHEN n.verdict = 'pass' AND n.attempts <= 1 THEN 1 ELSE 0 END FROM (" KVB_BOARD_FIRST(R) \
    ") n) WHERE (day, station, procedure) = (SELECT substr(n.started_utc, 1, 10), n.station, "      \
    "n.procedure FROM (" KVB_BOARD_FIRST(R) ") n)"
// R leaves its group: its counts taken out (the row goes with its last run; the least,
// greatest and places of the durations left counted from the group's runs when R's was one of
// them), and when it was its board's first ended run, the next one counts as the board.
#define KVB_RUN_DAYS_GONE(R, LEAST, GREATEST)                                                      \
    KVB_RUN_DAY_PUT(R, "-1", LEAST, GREATEST)                                                      \
    "DELETE FROM run_days WHERE " KVB_RUN_DAY_IS(R) " AND runs = 0;\n"                             \
    "UPDATE run_days SET dur_min = (SELECT min(" KVB_DUR_OF("g") ") FROM runs g "                  \
    "WHERE substr(g.started_utc, 1, 10) = run_days.day AND g.station = run_days.station "          \
    "AND g.procedure = run_days.procedure AND g.uuid <> " R ".uuid), "                             \
    "dur_max = (SELECT max(" KVB_DUR_OF("g") ") FROM runs g "                                      \
    "WHERE substr(g.started_utc, 1, 10) = run_days.day AND g.station = run_days.station "          \
    "AND g.procedure = run_days.procedure AND g.uuid <> " R ".uuid), "                             \
    "dur_places = (SELECT max(CASE WHEN " KVB_FINITE("g.duration_s") " THEN "                      \
    KVB_PLACES("g.duration_s", "0") " END) FROM runs g "                                           \
    "WHERE substr(g.started_utc, 1, 10) = run_days.day AND g.station = run_days.station "          \
    "AND g.procedure = run_days.procedure AND g.uuid <> " R ".uuid) "                              \
    "WHERE " KVB_RUN_DAY_IS(R) " AND " KVB_FINITE(R ".duration_s") " AND dur_n > 0 AND ("          \
    R ".duration_s <= dur_min OR " R ".duration_s >= dur_max OR "                                  \
    KVB_PLACES(R ".duration_s", "0") " >= dur_places);\n"                                          \
    KVB_BOARD_FIRST_MOVE(R, "1") " AND " R ".board_id IS NOT NULL AND " R ".verdict IN "           \
    "('pass', 'fail') AND " KVB_FIRST_OF(R) ";\n"
// R comes to its group: when it is its board's first ended run, the one that was first counts
// as a board no more; then R's counts are added.
#define KVB_RUN_DAYS_CAME(R, LEAST, GREATEST)                                                      \
    KVB_BOARD_FIRST_MOVE(R, "-1") " AND " R ".board_id IS NOT NULL AND " R ".verdict IN "          \
    "('pass', 'fail') AND " KVB_FIRST_OF(R) ";\n" KVB_RUN_DAY_PUT(R, "1", LEAST, GREATEST)
// clang-format on

// --- a board's final outcome (schema 13) ---------------------------------------------------
// Final yield is a share of the boards, as first-pass yield is: the boards whose last ended run
// (of the procedure, on any station; start, then uuid, decide) passed, of the boards tested. A
// board counts in the group (day, station, procedure) of its first ended run; a run without a
// board id is a board of its own.
//
// R's board finally passed (R a run of it).
// clang-format off
#define KVB_LAST_PASSED(R)                                                                         \
    "((" R ".board_id IS NULL AND " R ".verdict = 'pass') OR (" R ".board_id IS NOT NULL AND "     \
    "(SELECT l.verdict FROM runs AS l WHERE l.board_id = " R ".board_id AND l.procedure = "        \
    R ".procedure AND l.verdict IN ('pass', 'fail') ORDER BY l.started_utc DESC, l.uuid DESC "     \
    "LIMIT 1) = 'pass'))"
// A group's boards that finally passed, over runs R (beside KVB_YIELD_COUNTS).
#define KVB_FINAL_BOARDS(R)                                                                        \
    "sum(CASE WHEN " R ".verdict IN ('pass', 'fail') AND NOT " KVB_RETEST(R) " AND "               \
    KVB_LAST_PASSED(R) " THEN 1 ELSE 0 END) AS final_boards"

// Kept by the database: board_finals holds per board and procedure its last ended run, whether
// it passed, and the group of its first ended run; run_days.final_boards per group the boards
// counted there that finally passed. A change of a run takes its board's row out of its group
// before the run's own counts move (KVB_BOARD_FINAL_TAKE: a group's row may go with its last run
// and come again), and puts it back from the runs as they then stand (KVB_BOARD_FINAL_PUT): a
// few look-ups of the index runs_board per change, exact in whatever order the runs arrive.
// A run without a board id moves its own group's count (KVB_OWN_FINAL, S is 1 or -1).
#define KVB_BOARD_FINAL_ROW(R)                                                                     \
    "SELECT f.day, f.station, f.procedure FROM board_finals f WHERE f.board_id = " R               \
    ".board_id AND f.procedure = " R ".procedure"
#define KVB_BOARD_FINAL_TAKE(R)                                                                    \
    "UPDATE run_days SET final_boards = final_boards - (SELECT f.passed FROM board_finals f "      \
    "WHERE f.board_id = " R ".board_id AND f.procedure = " R ".procedure) "                        \
    "WHERE (day, station, procedure) = (" KVB_BOARD_FINAL_ROW(R) ");\n"                            \
    "DELETE FROM board_finals WHERE board_id = " R ".board_id AND procedure = " R ".procedure;\n"
#define KVB_BOARD_FINAL_PUT(R)                                                                     \
    KVB_BOARD_FINAL_TAKE(R)                                                                        \
    "INSERT INTO board_finals (board_id, procedure, day, station, last_uuid, last_started_utc, "   \
    "passed) SELECT " R ".board_id, " R ".procedure, substr(f.started_utc, 1, 10), f.station, "    \
    "l.uuid, l.started_utc, CASE WHEN l.verdict = 'pass' THEN 1 ELSE 0 END FROM "                  \
    "(SELECT e.started_utc, e.station FROM runs e WHERE e.board_id = " R ".board_id AND "          \
    "e.procedure = " R ".procedure AND e.verdict IN ('pass', 'fail') "                             \
    "ORDER BY e.started_utc, e.uuid LIMIT 1) f, "                                                  \
    "(SELECT e.uuid, e.started_utc, e.verdict FROM runs e WHERE e.board_id = " R ".board_id AND "  \
    "e.procedure = " R ".procedure AND e.verdict IN ('pass', 'fail') "                             \
    "ORDER BY e.started_utc DESC, e.uuid DESC LIMIT 1) l;\n"                                       \
    "UPDATE run_days SET final_boards = final_boards + (SELECT f.passed FROM board_finals f "      \
    "WHERE f.board_id = " R ".board_id AND f.procedure = " R ".procedure) "                        \
    "WHERE (day, station, procedure) = (" KVB_BOARD_FINAL_ROW(R) ");\n"
#define KVB_OWN_FINAL(R, S)                                                                        \
    "UPDATE run_days SET final_boards = final_boards + " S " WHERE " KVB_RUN_DAY_IS(R)             \
    " AND " R ".board_id IS NULL AND " R ".verdict = 'pass';\n"
// The rows of before: each board's row, and each group's count.
#define KVB_BOARD_FINALS_FILL                                                                      \
    "INSERT INTO board_finals (board_id, procedure, day, station, last_uuid, last_started_utc, "   \
    "passed) SELECT b.board_id, b.procedure, substr(f.started_utc, 1, 10), f.station, l.uuid, "    \
    "l.started_utc, CASE WHEN l.verdict = 'pass' THEN 1 ELSE 0 END "                               \
    "FROM (SELECT DISTINCT board_id, procedure FROM runs WHERE board_id IS NOT NULL "              \
    "AND verdict IN ('pass', 'fail')) b "                                                          \
    "JOIN runs f ON f.uuid = (SELECT e.uuid FROM runs e WHERE e.board_id = b.board_id AND "        \
    "e.procedure = b.procedure AND e.verdict IN ('pass', 'fail') "                                 \
    "ORDER BY e.started_utc, e.uuid LIMIT 1) "                                                     \
    "JOIN runs l ON l.uuid = (SELECT e.uuid FROM runs e WHERE e.board_id = b.board_id AND "        \
    "e.procedure = b.procedure AND e.verdict IN ('pass', 'fail') "                                 \
    "ORDER BY e.started_utc DESC, e.uuid DESC LIMIT 1);\n"                                         \
    "UPDATE run_days SET final_boards = (SELECT count(*) FROM runs r WHERE "                       \
    "substr(r.started_utc, 1, 10) = run_days.day AND r.station = run_days.station AND "            \
    "r.procedure = run_days.procedure AND r.board_id IS NULL AND r.verdict = 'pass') + "           \
    "(SELECT count(*) FROM board_finals f WHERE f.day = run_days.day AND "                         \
    "f.station = run_days.station AND f.procedure = run_days.procedure AND f.passed = 1);\n"
// clang-format on
