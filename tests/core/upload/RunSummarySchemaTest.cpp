// The summary the program writes against its published schema (docs/run-summary.schema.json), checked by an
// independent validator, Debian's python3-jsonschema: what a consumer's own check would say. The schema must also turn
// away documents that differ from it, or it promises nothing.
#include "QtPrinters.h"
#include "RunReportSample.h"
#include "upload/RunReportJson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace
{
struct Verdict {
    int status = -1; // 0 valid, 1 invalid, 2 the check could not be made
    QString output;
};

Verdict validate(const QByteArray& document)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("summary.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
        return { -1, QStringLiteral("cannot write %1").arg(path) };
    file.close();
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral(TEST_SUPPORT_DIR "/validate_json.py"), QStringLiteral(RUN_SUMMARY_SCHEMA), path });
    if (!validator.waitForFinished(60000) || validator.exitStatus() != QProcess::NormalExit)
        return { -1, QStringLiteral("the validator did not run: ") + validator.errorString() };
    return { validator.exitCode(), QString::fromUtf8(validator.readAll()) };
}

QByteArray bytesOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

QJsonObject sampleObject()
{
    return QJsonDocument::fromJson(RunReportJson::bytes(sampleRunReport())).object();
}

TEST(RunSummarySchemaTest, sampleReport_isValid)
{
    const Verdict verdict = validate(RunReportJson::bytes(sampleRunReport()));
    EXPECT_EQ(verdict.status, 0) << verdict.output.toStdString();
}

// Every name the program can write for a check, and every outcome with the status the command line gives it.
TEST(RunSummarySchemaTest, everyOutcomeAndCheck_isValid)
{
    const std::pair<RunOutcome, int> outcomes[] { { RunOutcome::Sent, 0 }, { RunOutcome::Failed, 1 },
        { RunOutcome::Nothing, 1 }, { RunOutcome::Busy, 75 }, { RunOutcome::Stopped, 129 },
        { RunOutcome::Stopped, 130 }, { RunOutcome::Stopped, 143 } };
    const DeliveryCheck checks[] { DeliveryCheck::Sha256, DeliveryCheck::Sha512, DeliveryCheck::Sha1,
        DeliveryCheck::Md5, DeliveryCheck::Crc32, DeliveryCheck::Size, DeliveryCheck::None };
    for (const auto& [outcome, status] : outcomes) {
        RunReport report = sampleRunReport();
        report.outcome = outcome;
        report.exitStatus = status;
        report.tls = false;
        report.files.clear();
        for (const DeliveryCheck check : checks)
            report.files.push_back({ QStringLiteral("f.zip"), 1, 1, 0, 1, 0.5, check, false, QStringLiteral("ok") });
        const Verdict verdict = validate(RunReportJson::bytes(report));
        EXPECT_EQ(verdict.status, 0) << RunReportJson::outcomeName(outcome).toStdString() << " " << status << ": "
                                     << verdict.output.toStdString();
    }
}

struct Departure {
    const char* name;
    std::function<void(QJsonObject&)> change;
};

void PrintTo(const Departure& c, std::ostream* os)
{
    *os << c.name;
}

void changeFirstFile(QJsonObject& root, const std::function<void(QJsonObject&)>& change)
{
    QJsonArray files = root["files"].toArray();
    QJsonObject first = files[0].toObject();
    change(first);
    files[0] = first;
    root["files"] = files;
}

class RunSummaryDepartureTest : public testing::TestWithParam<Departure>
{
};

TEST_P(RunSummaryDepartureTest, isInvalid)
{
    QJsonObject root = sampleObject();
    GetParam().change(root);
    const Verdict verdict = validate(bytesOf(root));
    EXPECT_EQ(verdict.status, 1) << verdict.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(RunSummarySchema, RunSummaryDepartureTest,
    testing::Values(Departure { "missingOutcome", [](QJsonObject& r) { r.remove("outcome"); } },
        Departure { "missingTlsVersion", [](QJsonObject& r) { r.remove("tls_version"); } },
        Departure { "extraUserField", [](QJsonObject& r) { r["user"] = "User"; } },
        Departure { "missingFileCheck",
            [](QJsonObject& r) { changeFirstFile(r, [](QJsonObject& f) { f.remove("verified"); }); } },
        Departure {
            "extraFileField", [](QJsonObject& r) { changeFirstFile(r, [](QJsonObject& f) { f["password"] = "x"; }); } },
        Departure { "unknownOutcome", [](QJsonObject& r) { r["outcome"] = "ok"; } },
        Departure { "unknownCheck",
            [](QJsonObject& r) { changeFirstFile(r, [](QJsonObject& f) { f["verified"] = "sha256"; }); } },
        Departure { "sentWithFailureStatus", [](QJsonObject& r) { r["exit_status"] = 1; } },
        Departure { "busyWithFailureStatus",
            [](QJsonObject& r) {
                r["outcome"] = "busy";
                r["exit_status"] = 1;
            } },
        Departure { "plainWithTlsVersion", [](QJsonObject& r) { r["tls"] = false; } },
        Departure { "timeWithoutOffset", [](QJsonObject& r) { r["start"] = "2026-12-15T03:04:05"; } },
        Departure { "portAsText", [](QJsonObject& r) { r["port"] = "21"; } },
        Departure {
            "negativeSize", [](QJsonObject& r) { changeFirstFile(r, [](QJsonObject& f) { f["size"] = -1; }); } },
        Departure { "skippedAsText",
            [](QJsonObject& r) { changeFirstFile(r, [](QJsonObject& f) { f["skipped"] = "false"; }); } }),
    [](const testing::TestParamInfo<Departure>& info) { return info.param.name; });

} // namespace
