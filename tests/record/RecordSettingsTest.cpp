#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "record/PostgresSession.h"
#include "record/RecordSettings.h"
#include "support/TempDir.h"

namespace {

using namespace record;

RecordSettings Read(const TempDir& dir, const std::string& section, bool expectValid = true) {
    std::ofstream(dir / "config.ini") << "[Device]\nSerial number=1\n" << section;
    RecordSettings settings;
    std::string error;
    EXPECT_EQ(ReadRecordSettings(dir / "config.ini", settings, error), expectValid) << error;
    return settings;
}

TEST(RecordSettings, DefaultsToTheStationsOwnSqliteFile) {
    TempDir dir;
    const RecordSettings settings = Read(dir, "");
    EXPECT_EQ(settings.store, StoreKind::Sqlite);
    EXPECT_EQ(settings.sqliteFile, dir / "records.db");
    EXPECT_EQ(settings.identity.station, HostName());
    EXPECT_EQ(settings.identity.scope, HostName());
}

TEST(RecordSettings, LineOnPostgresql) {
    TempDir dir;
    const RecordSettings settings =
        Read(dir,
             "[Record]\nStore=PostgreSQL\nConnection=host=db1 dbname=line\n"
             "Station=Station 4\nLine=Line A\nConnections=3\n");
    EXPECT_EQ(settings.store, StoreKind::Postgres);
    EXPECT_EQ(settings.connection, "host=db1 dbname=line");
    EXPECT_EQ(settings.identity.station, "Station 4");
    EXPECT_EQ(settings.identity.scope, "Line A");
    EXPECT_EQ(settings.maxConnections, 3);
}

TEST(RecordSettings, UnknownStoreIsRefusedNotReplaced) {
    TempDir dir;
    Read(dir, "[Record]\nStore=mysql\n", false);
}

TEST(RecordSettings, PasswordsAreMaskedInEveryForm) {
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"host=db password=s3cret dbname=x", "host=db password=*** dbname=x"},
        {"password = 's3 cret\\' x' user=u", "password = *** user=u"},
        {"missing \"=\" after \"password=s3cret\" in connection info string",
         "missing \"=\" after \"password=***\" in connection info string"},
        {"postgresql://station:s3cret@db1:5432/line", "postgresql://station:***@db1:5432/line"},
        {"postgres://db1/line?password=s3cret&sslmode=require",
         "postgres://db1/line?password=***&sslmode=require"},
        {"postgresql://station@db1/line", "postgresql://station@db1/line"},
        {"password authentication failed for user \"x\"",
         "password authentication failed for user \"x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.text), c.masked) << c.text;
    const std::string described =
        DescribePostgresTarget("host=db1 port=6543 user=st password=s3cret");
    EXPECT_EQ(described.find("s3cret"), std::string::npos) << described;
    EXPECT_NE(described.find("host=db1 port=6543"), std::string::npos) << described;
}

// A password in config.ini is only safe while its owner alone may read the file.
TEST(RecordSettings, APasswordOthersMayReadIsWarnedAbout) {
    struct Case {
        const char* connection;
        mode_t mode;
        bool warned;
    };
    const Case cases[] = {
        {"host=db1 user=st password=s3cret", 0644, true},
        {"host=db1 user=st password='s3cret'", 0640, true},
        {"postgresql://st:s3cret@db1/line", 0604, true},
        {"host=db1 user=st password=s3cret", 0600, false},
        {"host=db1 user=st", 0644, false},  // the password lives in ~/.pgpass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        TempDir dir;
        const RecordSettings settings =
            Read(dir, std::string("[Record]\nStore=postgresql\nConnection=") + c.connection + "\n");
        ASSERT_EQ(::chmod((dir / "config.ini").c_str(), c.mode), 0);
        const std::string warning = ExposedPasswordWarning(dir / "config.ini", settings);
        EXPECT_EQ(!warning.empty(), c.warned) << warning;
        EXPECT_EQ(warning.find("s3cret"), std::string::npos) << warning;
        if (c.warned) {
            EXPECT_NE(warning.find((dir / "config.ini").string() + " holds the record's database "
                                                                   "password"),
                      std::string::npos)
                << warning;
        }
    }
}

TEST(RecordSettings, UnreachableServerFailsTheJobWithoutThePassword) {
    RecordSettings settings;
    settings.store = StoreKind::Postgres;
    // Port 1 on the loopback: refused at once, no server needed.
    settings.connection = "host=127.0.0.1 port=1 user=st password=s3cret connect_timeout=2";
    settings.identity = {"st", "st"};
    auto store = OpenProductionRecord(settings);
    JobStart start;
    start.proposedSerial = 1;
    JobGrant grant;
    std::string error;
    EXPECT_FALSE(store->BeginJob(start, grant, error));
    EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_EQ(store->Describe().find("s3cret"), std::string::npos);
}

}  // namespace
