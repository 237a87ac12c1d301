#pragma once

#include "upload/RunReport.h"

#include <QTimeZone>

// A run with something in every field: TLS, a resumed file verified by hash, a retried one checked by size, a skipped
// one; times in a zone east of UTC.
inline RunReport sampleRunReport()
{
    const QTimeZone zone(3600);
    RunReport report;
    report.version = QStringLiteral("1.0.0.3");
    report.start = QDateTime(QDate(2026, 12, 15), QTime(3, 4, 5), zone);
    report.end = QDateTime(QDate(2026, 12, 15), QTime(3, 6, 0, 999), zone);
    report.outcome = RunOutcome::Sent;
    report.exitStatus = 0;
    report.host = QStringLiteral("ftp.example.org");
    report.port = 990;
    report.remoteDir = QStringLiteral("каталоги/2");
    report.tls = true;
    report.tlsVersion = QStringLiteral("TLSv1.3");
    report.files = {
        { QStringLiteral("WP_Kat_god.zip"), 5242880, 3145728, 2097152, 2, 1.41249, DeliveryCheck::Sha256, false,
            QStringLiteral("Файл WP_Kat_god.zip успешно выгружен! (продолжено с байта 2097152)") },
        { QStringLiteral("WP_Kat_tek.zip"), 1024, 2048, 0, 2, 0.2, DeliveryCheck::Size, false,
            QStringLiteral("Файл WP_Kat_tek.zip успешно выгружен!") },
        { QStringLiteral("WP_Kat_old.zip"), 77, 0, 0, 0, 0, DeliveryCheck::None, true,
            QStringLiteral("Файл WP_Kat_old.zip уже на сервере.") },
    };
    return report;
}
