// What kvb-records does with a database it opened, for the records fuzz targets: listing,
// loading the first run (or a run that is not there), its JSON, both exports, the settings
// changes and, when asked, the report.
#pragma once
#include "records/export.h"
#include "records/report.h"
#include "records/source.h"
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzzrec {

// choices: bit 1 also writes the report into report_dir, bits 2-3 the verdict filter.
inline void read_everything(records::Source &src, uint8_t choices, std::FILE *sink,
                            const char *report_dir) {
    records::Filter f;
    const char *verdicts[] = {"", "PASS", "FAIL", "ABORTED"};
    f.verdict = verdicts[(choices >> 2) & 3];
    std::string error;
    std::vector<records::Run> runs;
    records::list_runs(src, f, runs, error);
    records::Run run;
    records::load_run(
        src, runs.empty() ? std::string("0f8fad5b-d9cb-469f-a165-70867728950e") : runs.front().uuid,
        run, error);
    (void)records::run_json(run);
    records::export_csv(src, f, sink, error);
    records::export_jsonl(src, f, sink, error);
    std::vector<records::SettingChange> changes;
    records::list_setting_changes(src, 10, changes, error);
    if (choices & 2) {
        records::ReportSummary summary;
        records::write_report(src, f, report_dir, summary, error);
    }
}

} // namespace fuzzrec
