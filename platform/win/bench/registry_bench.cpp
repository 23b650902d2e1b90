// Speed of the registry beside SQLite on the same work: one key holding many values, a
// write of one more value (the registry's RegSetValueEx; one SQLite transaction per
// insert), and the first read of a process that has nothing cached yet (the registry
// reads and parses the hive file; SQLite opens the database and runs one query).
//
// Each benchmark runs in a fresh folder under $TMPDIR, on the same disk, with the same
// durability: the registry flushes each write to disk (fsync of the file and the folder),
// SQLite runs with synchronous=FULL. Times are wall-clock, since flushing is most of a
// write. Run by hand:
//
//   out/release/platform/win/bench/qvt_registry_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "win/registry.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSubkey = "Software\\Bench";

// A value name and text like the settings and class registrations the system keeps.
std::string ValueName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Value%06d", i);
    return name;
}

std::string ValueText(int i) {
    char text[64];
    std::snprintf(text, sizeof text, "C:\\Program Files\\Vendor\\Product\\file%06d.dll", i);
    return text;
}

// A new folder under $TMPDIR, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "qvt-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// A system root whose user hive holds `values` values under kSubkey, made by one import.
class FilledRegistry {
public:
    explicit FilledRegistry(int values) {
        ::setenv("QVT_ROOT", folder_.Path().c_str(), 1);
        ::setenv("QVT_MACHINE_ROOT", folder_.Path().c_str(), 1);
        qvt::win::RegDropCache();
        std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Bench]\n";
        for (int i = 0; i < values; ++i) {
            text += '"';
            text += ValueName(i);
            text += "\"=\"";
            for (char c : ValueText(i)) {
                if (c == '\\') {
                    text += '\\';
                }
                text += c;
            }
            text += "\"\n";
        }
        ok_ = qvt::win::RegImportText(text) == ERROR_SUCCESS;
    }
    ~FilledRegistry() {
        qvt::win::RegDropCache();
        ::unsetenv("QVT_ROOT");
        ::unsetenv("QVT_MACHINE_ROOT");
    }
    bool Ok() const { return ok_; }

private:
    ScratchFolder folder_;
    bool ok_ = false;
};

void BM_RegistryWrite(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    FilledRegistry registry(values);
    HKEY key = nullptr;
    if (!registry.Ok() ||
        RegOpenKeyEx(HKEY_CURRENT_USER, kSubkey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        state.SkipWithError("could not fill the registry");
        return;
    }
    int next = values;
    for (auto _ : state) {
        const std::string name = ValueName(next);
        const std::string text = ValueText(next++);
        if (RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS) {
            state.SkipWithError("RegSetValueEx failed");
            break;
        }
    }
    RegCloseKey(key);
}

void BM_RegistryFreshRead(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    FilledRegistry registry(values);
    if (!registry.Ok()) {
        state.SkipWithError("could not fill the registry");
        return;
    }
    const std::string name = ValueName(values / 2);
    for (auto _ : state) {
        qvt::win::RegDropCache();  // as in a process that has read nothing yet
        HKEY key = nullptr;
        char text[128];
        DWORD size = sizeof text;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kSubkey, 0, KEY_READ, &key) != ERROR_SUCCESS ||
            RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                            &size) != ERROR_SUCCESS) {
            state.SkipWithError("read failed");
            break;
        }
        RegCloseKey(key);
        benchmark::DoNotOptimize(text);
    }
}

// The same store in SQLite: one row per value, names compared without case.
class FilledDatabase {
public:
    FilledDatabase(int values, const char* journalMode) : path_(folder_.Path() / "bench.db") {
        sqlite3* db = Open(journalMode);
        ok_ = db != nullptr &&
              Exec(db,
                   "CREATE TABLE value(key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL "
                   "COLLATE NOCASE, type INTEGER, data BLOB, PRIMARY KEY(key, name))") &&
              Exec(db, "BEGIN");
        sqlite3_stmt* insert = ok_ ? Prepare(db, kInsert) : nullptr;
        for (int i = 0; ok_ && i < values; ++i) {
            ok_ = Insert(insert, i);
        }
        sqlite3_finalize(insert);
        ok_ = ok_ && Exec(db, "COMMIT");
        sqlite3_close(db);
    }
    bool Ok() const { return ok_; }

    sqlite3* Open(const char* journalMode) const {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return nullptr;
        }
        const std::string mode = std::string("PRAGMA journal_mode=") + journalMode;
        Exec(db, mode.c_str());
        Exec(db, "PRAGMA synchronous=FULL");
        return db;
    }

    static bool Exec(sqlite3* db, const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    static sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        return statement;
    }
    static bool Insert(sqlite3_stmt* insert, int i) {
        const std::string name = ValueName(i);
        const std::string text = ValueText(i);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, text.c_str(), static_cast<int>(text.size() + 1),
                          SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        return ok;
    }

    static constexpr const char* kInsert =
        "INSERT OR REPLACE INTO value(key, name, type, data) "
        "VALUES('Software\\Bench', ?1, 1, ?2)";
    static constexpr const char* kSelect =
        "SELECT type, data FROM value WHERE key = 'Software\\Bench' AND name = ?1";

private:
    ScratchFolder folder_;
    fs::path path_;
    bool ok_ = false;
};

const char* JournalMode(const benchmark::State& state) {
    return state.range(1) != 0 ? "WAL" : "DELETE";
}

void BM_SqliteWrite(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    FilledDatabase database(values, JournalMode(state));
    sqlite3* db = database.Ok() ? database.Open(JournalMode(state)) : nullptr;
    sqlite3_stmt* insert =
        db != nullptr ? FilledDatabase::Prepare(db, FilledDatabase::kInsert) : nullptr;
    if (insert == nullptr) {
        state.SkipWithError("could not fill the database");
        sqlite3_close(db);
        return;
    }
    int next = values;
    for (auto _ : state) {
        if (!FilledDatabase::Insert(insert, next++)) {  // one transaction each
            state.SkipWithError("insert failed");
            break;
        }
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

void BM_SqliteFreshRead(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    FilledDatabase database(values, JournalMode(state));
    if (!database.Ok()) {
        state.SkipWithError("could not fill the database");
        return;
    }
    const std::string name = ValueName(values / 2);
    for (auto _ : state) {
        sqlite3* db = database.Open(JournalMode(state));
        sqlite3_stmt* select =
            db != nullptr ? FilledDatabase::Prepare(db, FilledDatabase::kSelect) : nullptr;
        if (select == nullptr) {
            state.SkipWithError("open failed");
            sqlite3_close(db);
            break;
        }
        sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(select) != SQLITE_ROW) {
            state.SkipWithError("select failed");
        }
        benchmark::DoNotOptimize(sqlite3_column_blob(select, 1));
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
}

BENCHMARK(BM_RegistryWrite)->Arg(1000)->Arg(50000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistryFreshRead)
    ->Arg(1000)
    ->Arg(50000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWrite)
    ->ArgsProduct({{1000, 50000}, {0, 1}})
    ->ArgNames({"values", "wal"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFreshRead)
    ->ArgsProduct({{1000, 50000}, {0, 1}})
    ->ArgNames({"values", "wal"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
