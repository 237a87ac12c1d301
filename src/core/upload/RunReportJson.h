#pragma once

#include "upload/RunReport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// The JSON form of a run's report, the document docs/run-summary.schema.json describes. Its field names are fixed:
// a consumer (a monitoring script, a webhook) relies on them, so a change that is not an addition raises
// formatVersion. Times are local with their UTC offset, as in the transfer log.
class RunReportJson
{
public:
    static constexpr int formatVersion = 1;

    static QJsonDocument document(const RunReport& report);
    // The document indented, in UTF-8, with a line break at the end.
    static QByteArray bytes(const RunReport& report);

    // The names the document gives them: "sent", "failed", ...; "sha-256", ..., "size", "none".
    static QString outcomeName(RunOutcome outcome);
    static QString checkName(DeliveryCheck check);
};
