/*
 * store_kills.cpp --
 *
 *	A kill campaign against the storage engine: writers killed with
 *	SIGKILL, and what the files hold afterwards checked against what the
 *	writers acknowledged.
 *
 *	    store_kills [random-kills [seed]]     (default 400 and 1; files under $TMPDIR)
 *
 *	Two parts.  Random moments: a writer process stores, replaces and
 *	deletes pairs of 10 to 300 bytes and is killed at a random moment of
 *	its work (after a random number of acknowledged changes, and then a
 *	random delay of up to 300 microseconds); a new database every 10
 *	kills, and one handle kept
 *	open across the kills of a database, its directory cached.  The
 *	writers take turns: a shared handle, a shared one doing all its work
 *	in one batch, and an exclusive one (while it works, the kept handle
 *	is closed, since it would keep the writer out).  Every
 *	write call of the splits: on a database of a few hundred pairs, a
 *	writer is killed just before each write call made by a store that
 *	splits a page (the pwrite of tests/store/kill_writes.cpp counts the calls).
 *
 *	After each kill, a handle opened afterwards and the kept one are
 *	checked: acknowledged pairs lost (or read with an older value), keys
 *	listed twice or listed but absent, by names (one listing) and by
 *	firstkey/nextkey; then the new handle stores every key anew and the
 *	kept one must read that (a stale read when not), and the kept handle
 *	stores a key that the new one must read (a lost store when not).
 *	Prints the counts of each part.
 */

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kill_writes.h"
#include "sdbm.h"

namespace {

struct Closer {
    void operator()(Database *db) const { DatabaseClose(db); }
};
using Handle = std::unique_ptr<Database, Closer>;

Handle Open(const std::string &base)
{
    return Handle(DatabaseOpen(base.c_str(), O_RDWR | O_CREAT, 0644));
}

Datum D(const std::string &s)
{
    return {s.data(), static_cast<int>(s.size())};
}

std::string S(Datum d)
{
    return d.bytes ? std::string(d.bytes, static_cast<size_t>(d.size)) : std::string();
}

std::optional<std::string> Fetch(Database *db, const std::string &key)
{
    Datum value = DatabaseFetch(db, D(key));
    return value.bytes ? std::optional<std::string>(S(value)) : std::nullopt;
}

struct Change {
    std::string key;
    std::optional<std::string> value;   /* none: a delete */
};

int Apply(Database *db, const Change &change)
{
    return change.value ? DatabaseStore(db, D(change.key), D(*change.value), STORE_REPLACE)
                        : DatabaseDelete(db, D(change.key));
}

/* What the database must hold: acknowledged values, and the change in
 * flight when the writer died, which may or may not have happened. */
struct Expected {
    std::map<std::string, std::optional<std::string>> values;
    std::optional<Change> inFlight;
};

struct Counts {
    long kills = 0, midWork = 0, acknowledged = 0, lost = 0, twice = 0, absentListed = 0, stale = 0,
         lostStores = 0;

    void Print(const char *part) const
    {
        std::printf("%s: %ld kills (%ld before the end of the work) after %ld acknowledged changes; "
                    "%ld acknowledged pairs lost, %ld keys listed twice, %ld listed but absent, "
                    "%ld stale reads, %ld stores lost\n",
                    part, kills, midWork, acknowledged, lost, twice, absentListed, stale, lostStores);
    }
};

bool CollectKey(Datum key, void *data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(S(key));
    return true;
}

/* Counts what a handle shows wrong. */
void Check(Database *db, const Expected &expected, Counts &counts)
{
    for (const auto &[key, value] : expected.values) {
        std::optional<std::string> got = Fetch(db, key);
        bool inFlight = expected.inFlight && expected.inFlight->key == key;
        if (got != value && !(inFlight && got == expected.inFlight->value)) {
            counts.lost++;
        }
    }
    std::vector<std::string> listed;
    DatabaseForEachKey(db, CollectKey, &listed);
    std::vector<std::string> iterated;
    for (Datum key = DatabaseFirstKey(db); key.bytes != nullptr && iterated.size() < 1000000;
         key = DatabaseNextKey(db)) {
        iterated.push_back(S(key));
    }
    for (const auto *keys : {&listed, &iterated}) {
        std::set<std::string> seen;
        for (const std::string &key : *keys) {
            counts.twice += !seen.insert(key).second;
            counts.absentListed += !Fetch(db, key).has_value();
        }
    }
}

/* After the kill: `fresh` stores every key anew, `kept` must read that;
 * `kept` stores one key, `fresh` must read that. */
void CheckStoresAfterKill(Database *kept, Database *fresh, Expected &expected, Counts &counts)
{
    expected.inFlight.reset();
    for (auto &[key, value] : expected.values) {
        value = "after " + key;
        DatabaseStore(fresh, D(key), D(*value), STORE_REPLACE);
        counts.stale += Fetch(kept, key) != value;
    }
    if (!expected.values.empty()) {
        auto &[key, value] = *expected.values.begin();
        value = "from the kept handle";
        DatabaseStore(kept, D(key), D(*value), STORE_REPLACE);
        counts.lostStores += Fetch(fresh, key) != value;
    }
}

enum class Way { SHARED, BATCH, EXCLUSIVE };

Database *OpenWriter(const std::string &base, Way way)
{
    OpenOptions options;
    options.exclusive = way == Way::EXCLUSIVE;
    Database *db = DatabaseOpenWith(base.c_str(), O_RDWR, 0644, options);
    if (db != nullptr && way == Way::BATCH && DatabaseBeginBatch(db) < 0) {
        DatabaseClose(db);
        return nullptr;
    }
    return db;
}

/* When the parent kills the writer: after it acknowledged `changes`
 * changes and then `microseconds` more; never when `changes` is -1. */
struct KillMoment {
    long changes = -1;
    long microseconds = 0;
};

/* Runs `work` in a child; killed before write call `killAtWrite` (0:
 * not by a write), or by the parent at `moment`.  Adds what the child
 * acknowledged to `expected`. */
void RunWriter(const std::string &base, const std::vector<Change> &work, long killAtWrite,
               KillMoment moment, Expected &expected, Counts &counts, Way way = Way::SHARED)
{
    int acks[2];
    if (pipe(acks) < 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(acks[0]);
        Database *db = OpenWriter(base, way);
        if (db == nullptr) {
            std::perror("the writer cannot open");
        }
        writesBeforeKill = killAtWrite;
        for (size_t i = 0; db != nullptr && i < work.size(); i++) {
            char ok = Apply(db, work[i]) == 0 ? 1 : 0;
            if (write(acks[1], &ok, 1) != 1) {
                _exit(1);
            }
        }
        _exit(0);
    }
    close(acks[1]);
    size_t done = 0;
    char ok;
    auto killAtMoment = [&] {
        if (moment.changes >= 0 && static_cast<long>(done) == moment.changes) {
            usleep(static_cast<useconds_t>(moment.microseconds));
            kill(pid, SIGKILL);
        }
    };
    killAtMoment();
    while (done < work.size() && read(acks[0], &ok, 1) == 1) {
        if (ok) {
            expected.values[work[done].key] = work[done].value;
        }
        done++;
        killAtMoment();
    }
    close(acks[0]);
    waitpid(pid, nullptr, 0);
    counts.acknowledged += static_cast<long>(done);
    if (done < work.size()) {
        expected.inFlight = work[done];
        counts.midWork++;
    }
}

std::vector<Change> RandomWork(std::mt19937 &random, int firstKey, int count, const Expected &present)
{
    std::vector<Change> work;
    std::uniform_int_distribution<int> size(10, 300), choice(0, 9);
    std::vector<std::string> keys;
    for (const auto &entry : present.values) {
        keys.push_back(entry.first);
    }
    for (int i = 0; i < count; i++) {
        int kind = choice(random);
        if (kind == 0 && !keys.empty()) {
            work.push_back({keys[random() % keys.size()], std::nullopt});
        } else if (kind <= 2 && !keys.empty()) {
            work.push_back({keys[random() % keys.size()], std::string(size(random), 'r')});
        } else {
            work.push_back({"k" + std::to_string(firstKey + i), std::string(size(random), 'v')});
        }
    }
    return work;
}

void RemoveDatabase(const std::string &base)
{
    std::filesystem::remove(base + ".dir");
    std::filesystem::remove(base + ".pag");
}

Counts RandomMoments(const std::string &base, int kills, unsigned seed)
{
    Counts counts;
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> changes(0, 999), delay(0, 300);
    Expected expected;
    Handle kept;
    for (int k = 0; k < kills; k++) {
        if (k % 10 == 0) {
            kept.reset();
            RemoveDatabase(base);
            expected = Expected();
            kept = Open(base);
        }
        std::vector<Change> work = RandomWork(random, k * 1000, 1000, expected);
        Way way = static_cast<Way>(k % 3);
        if (way == Way::EXCLUSIVE) {
            kept.reset();
        }
        RunWriter(base, work, 0, {changes(random), delay(random)}, expected, counts, way);
        if (way == Way::EXCLUSIVE) {
            kept = Open(base);
        }
        counts.kills++;
        Handle fresh = Open(base);
        Check(fresh.get(), expected, counts);
        Check(kept.get(), expected, counts);
        CheckStoresAfterKill(kept.get(), fresh.get(), expected, counts);
        Check(kept.get(), expected, counts);
    }
    return counts;
}

/* The write calls of each change of `work` on a copy of the template. */
std::vector<long> WritesPerChange(const std::string &templateBase, const std::string &base,
                                  const std::vector<Change> &work)
{
    for (const char *suffix : {".dir", ".pag"}) {
        std::filesystem::copy_file(templateBase + suffix, base + suffix,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    Handle db = Open(base);
    std::vector<long> writes;
    for (const Change &change : work) {
        writesCounted = 0;
        writesBeforeKill = -1;
        Apply(db.get(), change);
        writesBeforeKill = 0;
        writes.push_back(writesCounted);
    }
    return writes;
}

Counts EveryWriteOfSplits(const std::string &base, unsigned seed)
{
    std::string templateBase = base + "-template";
    RemoveDatabase(templateBase);
    std::mt19937 random(seed);
    Expected filled;
    {
        Handle db = Open(templateBase);
        for (const Change &change : RandomWork(random, 0, 300, filled)) {
            if (Apply(db.get(), change) == 0) {
                filled.values[change.key] = change.value;
            }
        }
    }
    std::vector<Change> work = RandomWork(random, 100000, 600, filled);
    std::vector<long> writes = WritesPerChange(templateBase, base, work);
    Counts counts;
    long before = 0;
    for (size_t i = 0; i < work.size(); i++) {
        /* A change of more than one write call splits a page. */
        for (long n = before + 1; writes[i] > 1 && n <= before + writes[i]; n++) {
            for (const char *suffix : {".dir", ".pag"}) {
                std::filesystem::copy_file(templateBase + suffix, base + suffix,
                                           std::filesystem::copy_options::overwrite_existing);
            }
            Handle kept = Open(base);
            for (const auto &entry : filled.values) {
                Fetch(kept.get(), entry.first);
            }
            Expected expected = filled;
            RunWriter(base, work, n, KillMoment(), expected, counts);
            counts.kills++;
            Handle fresh = Open(base);
            Check(fresh.get(), expected, counts);
            Check(kept.get(), expected, counts);
            CheckStoresAfterKill(kept.get(), fresh.get(), expected, counts);
            Check(kept.get(), expected, counts);
        }
        before += writes[i];
    }
    RemoveDatabase(templateBase);
    return counts;
}

}  // namespace

int main(int argc, char **argv)
{
    int kills = argc > 1 ? std::atoi(argv[1]) : 400;
    unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    const char *tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/ekvar-kills-" + std::to_string(getpid());
    RandomMoments(base, kills, seed).Print("random moments");
    EveryWriteOfSplits(base, seed).Print("every write call of the splits");
    RemoveDatabase(base);
    return 0;
}
