/*
 * Turns a run's report into the JSON document that a summary file or a notification carries.
 * bytes() calls document(), which builds the top-level object and has fileObject() build one
 * object for each file; small helpers turn invalid dates into null, tidy the seconds and give enum
 * values their names. Nothing is stored between calls and the report is not changed. The keys and
 * names are what a consumer matches on, so renaming one calls for a higher formatVersion.
 */
#include "upload/RunReportJson.h"

#include "upload/UploadLog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace
{
QJsonValue timeValue(const QDateTime& time)
{
    // A default-made QDateTime is invalid, so a report whose end was not set yields null there
    // instead of an empty stamp.
    return time.isValid() ? QJsonValue(UploadLog::localTimeStamp(time)) : QJsonValue(QJsonValue::Null);
}

// To the millisecond, as the transfer log counts: more digits would only show the clock's noise.
double roundedSeconds(double seconds)
{
    // NaN and infinity have no form in JSON, so they become 0.0, as do zero and negative times.
    // 1.23456 s becomes 1234.56, rounds to 1235 and is written as 1.235.
    return std::isfinite(seconds) && seconds > 0 ? std::round(seconds * 1000.0) / 1000.0 : 0.0;
}

QJsonObject fileObject(const RunFileReport& file)
{
    return QJsonObject {
        { QStringLiteral("name"), file.name },
        { QStringLiteral("size"), file.size },
        { QStringLiteral("bytes_sent"), file.bytesSent },
        { QStringLiteral("resumed_from"), file.resumedFrom },
        { QStringLiteral("attempts"), file.attempts },
        { QStringLiteral("seconds"), roundedSeconds(file.seconds) },
        { QStringLiteral("verified"), RunReportJson::checkName(file.verified) },
        { QStringLiteral("skipped"), file.skipped },
        { QStringLiteral("text"), file.text },
    };
}
} // namespace

QString RunReportJson::outcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Sent:
        return QStringLiteral("sent");
    case RunOutcome::Failed:
        return QStringLiteral("failed");
    case RunOutcome::Stopped:
        return QStringLiteral("stopped");
    case RunOutcome::Busy:
        return QStringLiteral("busy");
    case RunOutcome::Nothing:
        return QStringLiteral("nothing");
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new outcome lacks a name.
    return QStringLiteral("failed");
}

QString RunReportJson::checkName(DeliveryCheck check)
{
    switch (check) {
    case DeliveryCheck::Sha256:
        return QStringLiteral("sha-256");
    case DeliveryCheck::Sha512:
        return QStringLiteral("sha-512");
    case DeliveryCheck::Sha1:
        return QStringLiteral("sha-1");
    case DeliveryCheck::Md5:
        return QStringLiteral("md5");
    case DeliveryCheck::Crc32:
        return QStringLiteral("crc32");
    case DeliveryCheck::Size:
        return QStringLiteral("size");
    case DeliveryCheck::None:
        return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

QJsonDocument RunReportJson::document(const RunReport& report)
{
    // Keeps the order of report.files; a run without files gives an empty array, so the field is
    // still present.
    QJsonArray files;
    for (const RunFileReport& file : report.files)
        files.append(fileObject(file));
    // Plain runs say null rather than "": a consumer tests the one field for both "no TLS" and "version unknown".
    const QJsonValue tlsVersion
        = report.tls && !report.tlsVersion.isEmpty() ? QJsonValue(report.tlsVersion) : QJsonValue(QJsonValue::Null);
    return QJsonDocument(QJsonObject {
        { QStringLiteral("format_version"), formatVersion },
        { QStringLiteral("program_version"), report.version },
        { QStringLiteral("start"), timeValue(report.start) },
        { QStringLiteral("end"), timeValue(report.end) },
        { QStringLiteral("outcome"), outcomeName(report.outcome) },
        { QStringLiteral("exit_status"), report.exitStatus },
        { QStringLiteral("host"), report.host },
        { QStringLiteral("port"), int(report.port) },
        { QStringLiteral("remote_dir"), report.remoteDir },
        { QStringLiteral("tls"), report.tls },
        { QStringLiteral("tls_version"), tlsVersion },
        { QStringLiteral("files"), files },
    });
}

QByteArray RunReportJson::bytes(const RunReport& report)
{
    // toJson(Indented) ends with a line break already, and writes text as UTF-8, not as \u escapes.
    return document(report).toJson(QJsonDocument::Indented);
}
