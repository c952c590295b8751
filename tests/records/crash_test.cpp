// Killed while it records: a writer process that records runs back to back is sent SIGKILL at
// 100 random moments, counted from the writer's first commit (it says so through a pipe), so
// the kills fall at the same points of its work however fast the machine is. After each kill the
// journal passes SQLite's integrity check, and once the next start has marked what was left
// unfinished, every run is either whole - exactly the run that was written - or marked aborted.
#include "../support/records_sample.h"
#include "records/sqlite_store.h"
#include "support/temp_cwd.h"
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Records runs back to back; writes one byte to `committed` once the first run is whole.
[[noreturn]] void writer(uint64_t first, int committed) {
    records::OpenFault fault;
    std::string err;
    auto s = records::SqliteStore::open("records.db", {}, fault, err);
    if (!s) _exit(3);
    s->mark_aborted(); // as the station does at start
    for (uint64_t i = first;; ++i) {
        records::Run r = testsupport::sample_run(i);
        const std::string verdict = r.verdict;
        s->begin_run(r);
        r.verdict = verdict;
        s->finish_run(r);
        if (i == first) {
            const char one = 1;
            if (write(committed, &one, 1) != 1) _exit(4);
            close(committed);
        }
    }
}

uint64_t index_of(const std::string &uuid) {
    return std::stoull(uuid.substr(24), nullptr, 16);
}

} // namespace

TEST(RecordsCrash, KilledAtAHundredMomentsTheJournalStaysSoundAndEveryRunWholeOrAborted) {
    TempCwd cwd;
    const unsigned seed = std::random_device{}();
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> moment_us(0, 40000);
    long whole = 0, marked = 0;
    for (int k = 0; k < 100; ++k) {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipe_fds[0]);
            writer((uint64_t)k * 100000, pipe_fds[1]);
        }
        close(pipe_fds[1]);
        char byte = 0;
        // no byte: the writer ended before its first commit (its exit status says how)
        const bool committed = read(pipe_fds[0], &byte, 1) == 1;
        close(pipe_fds[0]);
        if (committed) usleep((useconds_t)moment_us(g));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(committed && WIFSIGNALED(status))
            << "the writer ended by itself, status " << status << " (seed " << seed << ")";

        records::OpenFault fault;
        std::string err;
        records::OpenOptions check_only;
        check_only.read_only = true;
        check_only.create = false;
        {
            auto ro = records::SqliteStore::open("records.db", check_only, fault, err);
            ASSERT_TRUE(ro) << err << " (seed " << seed << ", kill " << k << ")";
            ASSERT_EQ(ro->integrity_check(), "ok") << "seed " << seed << ", kill " << k;
        }
        auto s = records::SqliteStore::open("records.db", {}, fault, err);
        ASSERT_TRUE(s) << err;
        ASSERT_GE(s->mark_aborted(), 0);
        whole = marked = 0;
        ASSERT_TRUE(records::for_each_run(
            *s, {},
            [&](const records::Run &r) {
                const records::Run expected = testsupport::sample_run(index_of(r.uuid));
                if (r.verdict == "aborted" && expected.verdict != "aborted") {
                    ++marked; // begun, killed before its end was committed: header only
                    EXPECT_TRUE(r.steps.empty() && r.measurements.empty()) << r.uuid;
                    EXPECT_EQ(r.started.utc, expected.started.utc);
                    return;
                }
                ++whole;
                EXPECT_EQ(r.verdict, expected.verdict) << r.uuid;
                EXPECT_EQ(r.ended.utc, expected.ended.utc) << r.uuid;
                ASSERT_EQ(r.steps.size(), expected.steps.size()) << r.uuid;
                ASSERT_EQ(r.measurements.size(), expected.measurements.size()) << r.uuid;
                for (size_t i = 0; i < r.measurements.size(); ++i)
                    EXPECT_EQ(r.measurements[i].value, expected.measurements[i].value) << r.uuid;
            },
            err))
            << err;
    }
    EXPECT_GE(whole, 100); // each writer committed one run at least
    std::printf("after 100 kills: %ld whole runs, %ld marked aborted (seed %u)\n", whole, marked,
                seed);
}
