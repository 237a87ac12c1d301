#pragma once

#include <QString>
#include <chrono>
#include <exception>

// Every text a run shows the operator or writes into its log, in Russian, in one place: the window and the command
// line show the same words, the troubleshooting notes quote them, and a change of wording is made here alone. The
// certificate question's description is the window's dialog, not a run's text: CertificateDescription.
//
// A name of a file on the server is put in as it is; a local path is shown in the system's own form.
class RunTexts
{
public:
    // --- statuses of a run: green while it goes well, red for what ends it before any connection -----------------
    static QString connectedText();
    static QString sendingText(const QString& name);
    static QString sentText(const QString& name);
    static QString allSentText();
    static QString testPassedText();
    static QString unchangedText(const QString& name);
    static QString retryText(int seconds, int retry, int retries);
    // Another run over the same settings holds the lock.
    static QString busyText();
    // The local folder as typed, spaces included.
    static QString missingFolderText(const QString& folderText);
    // The command line's run that found none of the listed catalogs.
    static QString noFilesText();

    // --- checks after a store: each ends the file, named by its own name, never by its temporary one --------------
    static QString incompleteText(const QString& name, qint64 stored, qint64 sent);
    static QString largerText(const QString& name, qint64 stored, qint64 sent);
    static QString hashMismatchText(const QString& name, const QString& algorithm);
    static QString notRenamedText(const QString& name);
    static QString notFoundText(const QString& name);
    // `name` is the catalog's own name or its temporary one, whichever a folder took.
    static QString folderText(const QString& name);

    // --- notes on a file's log line, each starting with a space so that they follow the result as they come --------
    static QString resumedNote(qint64 from);
    static QString resumedProvenNote(qint64 from, const QString& algorithm);
    static QString verifiedNote(const QString& algorithm);
    static QString retryNote(int retry, int retries);
    static QString sizeUnconfirmedNote();
    // `why`: the server's refusal or the library's words for an unreadable answer.
    static QString hashNotReceivedNote(const QString& why);
    // `mode`: the permission bits, shown in octal; `reply`: the server's refusal.
    static QString modeNotRestoredNote(int mode, const QString& reply);
    static QString nonAtomicNote(const QString& asideName);
    static QString asideLeftNote(const QString& asideName, const QString& reply);
    static QString noRenameNote();
    static QString longNameNote();
    static QString noTemporaryNote();

    // --- failures, by the library's error type, kind and FTP reply code -------------------------------------------
    // The status a failure ends a run with. The server's own replies, the socket failure texts, "Read timed out.",
    // "Connection Closed Gracefully." and anything the library does not type keep their own message: the window has
    // always shown them so.
    static QString failure(const std::exception& error);
    // The same for the transfer log, where every text of the program's own making is Russian: the two English texts
    // the window keeps for a closed connection and a read time-out are said in Russian there.
    static QString logFailure(const std::exception& error);
    // What the library says beyond that text where it helps to find the cause: OpenSSL's reason for a failed
    // handshake (no version or cipher suite in common). Empty for every other failure.
    static QString failureDetail(const std::exception& error);

    // --- the run's own notes: none of them fails the run ----------------------------------------------------------
    // The lock file cannot be created or opened; `reason` is the system's.
    static QString lockFailedText(const QString& path, const QString& reason);
    // A trusted certificate whose fingerprint data.ini cannot take; `reason` is the store's.
    static QString certificateNotStoredText(const QString& reason);
    // The transfer log cannot be written; `reason` is the system's.
    static QString logNotWrittenText(const QString& path, const QString& reason);

    // The summary file; `path` "-" is standard output.
    static QString summaryNotWrittenText(const QString& path, const QString& reason);
    static QString badFileNameReason();
    static QString summaryNotPrintedText();

    // The notification: the address is named by RunNotifier::shownUrl() alone, since the rest may hold a secret.
    static QString notificationFailedText(const QString& shownUrl, const QString& reason);
    static QString unrecognisedAddressText();
    static QString notificationSchemeReason();
    static QString notificationNoEventLoopReason();
    static QString notificationNoHttpsReason();
    static QString notificationCancelledReason();
    static QString notificationTimedOutReason(std::chrono::milliseconds time);
    static QString notificationRedirectReason(int status);
    static QString notificationStatusReason(int status);
    // `detail`: the library's words, empty where they could give the address away.
    static QString notificationCertificateReason(const QString& detail);
    // `error`: a QNetworkReply::NetworkError; the common ones have words of their own, the others `detail` (as above)
    // or their number.
    static QString notificationNetworkReason(int error, const QString& detail);

    // The record of deliveries.
    static QString recordUnusableText(const QString& path, const QString& reason);
    static QString recordNotWrittenText(const QString& path, const QString& reason);
    // A damaged record is kept under `asidePath` at the next write.
    static QString recordSetAsideReason(const QString& reason, const QString& asidePath);
    static QString recordUnreadableReason(const QString& reason);
    static QString recordTooLargeReason();
    static QString recordBadJsonReason(int offset);
    static QString recordWrongFormatReason();
    // `number` counts from 1.
    static QString recordBadEntryReason(qsizetype number);
    static QString recordAsideFailedReason(const QString& asidePath);
    static QString recordNoPathReason();
};
