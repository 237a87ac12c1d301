// The JSON form of a run's report: the names and values a consumer reads. Whether it matches the published schema is
// RunSummarySchemaTest's part.
#include "upload/RunReportJson.h"
#include "QtPrinters.h"
#include "RunReportSample.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <gtest/gtest.h>

namespace
{
QJsonObject parsed(const RunReport& report)
{
    const QJsonDocument document = QJsonDocument::fromJson(RunReportJson::bytes(report));
    EXPECT_TRUE(document.isObject());
    return document.object();
}

QSet<QString> keysOf(const QJsonObject& object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

TEST(RunReportJsonTest, sampleReport_givesEveryFieldUnderItsName)
{
    const QJsonObject root = parsed(sampleRunReport());
    EXPECT_EQ(keysOf(root),
        (QSet<QString> { "format_version", "program_version", "start", "end", "outcome", "exit_status", "host", "port",
            "remote_dir", "tls", "tls_version", "files" }));
    EXPECT_EQ(root["format_version"].toInt(), 1);
    EXPECT_EQ(root["program_version"].toString(), QStringLiteral("1.0.0.3"));
    // Local time with its offset, to the second, as upload.log writes it.
    EXPECT_EQ(root["start"].toString(), QStringLiteral("2026-12-15T03:04:05+01:00"));
    EXPECT_EQ(root["end"].toString(), QStringLiteral("2026-12-15T03:06:00+01:00"));
    EXPECT_EQ(root["outcome"].toString(), QStringLiteral("sent"));
    EXPECT_EQ(root["exit_status"].toInt(-1), 0);
    EXPECT_EQ(root["host"].toString(), QStringLiteral("ftp.example.org"));
    EXPECT_EQ(root["port"].toInt(), 990);
    EXPECT_EQ(root["remote_dir"].toString(), QStringLiteral("каталоги/2"));
    EXPECT_EQ(root["tls"].toBool(false), true);
    EXPECT_EQ(root["tls_version"].toString(), QStringLiteral("TLSv1.3"));

    const QJsonArray files = root["files"].toArray();
    ASSERT_EQ(files.size(), 3);
    const QJsonObject resumed = files[0].toObject();
    EXPECT_EQ(keysOf(resumed),
        (QSet<QString> {
            "name", "size", "bytes_sent", "resumed_from", "attempts", "seconds", "verified", "skipped", "text" }));
    EXPECT_EQ(resumed["name"].toString(), QStringLiteral("WP_Kat_god.zip"));
    EXPECT_EQ(resumed["size"].toInteger(), 5242880);
    EXPECT_EQ(resumed["bytes_sent"].toInteger(), 3145728);
    EXPECT_EQ(resumed["resumed_from"].toInteger(), 2097152);
    EXPECT_EQ(resumed["attempts"].toInt(), 2);
    EXPECT_EQ(resumed["seconds"].toDouble(), 1.412);
    EXPECT_EQ(resumed["verified"].toString(), QStringLiteral("sha-256"));
    EXPECT_EQ(resumed["skipped"].toBool(true), false);
    EXPECT_EQ(resumed["text"].toString(),
        QStringLiteral("Файл WP_Kat_god.zip успешно выгружен! (продолжено с байта 2097152)"));
    EXPECT_EQ(files[1].toObject()["verified"].toString(), QStringLiteral("size"));
    EXPECT_EQ(files[2].toObject()["skipped"].toBool(false), true);
    EXPECT_EQ(files[2].toObject()["verified"].toString(), QStringLiteral("none"));
}

TEST(RunReportJsonTest, bytes_areIndentedUtf8WithFinalLineBreak)
{
    const QByteArray bytes = RunReportJson::bytes(sampleRunReport());
    // Russian text as UTF-8, readable in a terminal and by any JSON reader, not as \u escapes.
    EXPECT_TRUE(bytes.contains(QStringLiteral("успешно выгружен").toUtf8()));
    EXPECT_FALSE(bytes.contains("\\u"));
    EXPECT_TRUE(bytes.contains("\n    \"files\": ["));
    EXPECT_TRUE(bytes.endsWith("}\n"));
}

struct TlsCase {
    const char* name;
    bool tls;
    const char* version;
};

void PrintTo(const TlsCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunReportTlsTest : public testing::TestWithParam<TlsCase>
{
};

// null, never "", whenever no version can be named: a consumer tests one value for both cases.
TEST_P(RunReportTlsTest, versionIsNullUnlessTlsNamedOne)
{
    RunReport report = sampleRunReport();
    report.tls = GetParam().tls;
    report.tlsVersion = QString::fromLatin1(GetParam().version);
    const QJsonValue version = parsed(report)["tls_version"];
    if (GetParam().tls && *GetParam().version)
        EXPECT_EQ(version.toString(), QString::fromLatin1(GetParam().version));
    else
        EXPECT_TRUE(version.isNull());
}

INSTANTIATE_TEST_SUITE_P(RunReportJson, RunReportTlsTest,
    testing::Values(TlsCase { "tls13", true, "TLSv1.3" }, TlsCase { "tls12", true, "TLSv1.2" },
        TlsCase { "plain", false, "" }, TlsCase { "plainWithStaleVersion", false, "TLSv1.3" },
        TlsCase { "tlsVersionUnknown", true, "" }),
    [](const testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

TEST(RunReportJsonTest, timesInUtc_carryZeroOffset)
{
    RunReport report = sampleRunReport();
    report.start = QDateTime(QDate(2026, 6, 1), QTime(23, 59, 59), QTimeZone::utc());
    report.end = QDateTime(QDate(2026, 6, 1), QTime(1, 2, 3), QTimeZone(-(9 * 3600 + 30 * 60)));
    const QJsonObject root = parsed(report);
    EXPECT_EQ(root["start"].toString(), QStringLiteral("2026-06-01T23:59:59+00:00"));
    EXPECT_EQ(root["end"].toString(), QStringLiteral("2026-06-01T01:02:03-09:30"));
}

} // namespace
