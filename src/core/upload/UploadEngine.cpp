#include "upload/UploadEngine.h"

#include "base/AppError.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpErrors.h"
#include "upload/DeliveryRecord.h"
#include "upload/LocalDigest.h"
#include "upload/RetryDecision.h"
#include "upload/RunTexts.h"
#include "upload/ServerAddress.h"

#include <QElapsedTimer>
#include <memory>

using namespace std::chrono_literals;

namespace
{
// "host:port", with an IPv6 host in brackets so that its colons do not run into the port.
QString serverField(const QString& host, quint16 port)
{
    const QString shown = isIpv6Literal(host) ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

bool refusedWith(const FtpReplyError& refused, const char16_t* verb, std::initializer_list<int> codes)
{
    return refused.verb() == verb && std::find(codes.begin(), codes.end(), refused.code()) != codes.end();
}

// A server that says it is closing (421) takes the session with it: that is a fault of the session, not a refusal
// of the one command.
void rethrowIfSessionEnds(const FtpReplyError& refused)
{
    if (refused.code() == 421)
        throw;
}

QString replyNote(const FtpReplyError& refused)
{
    return QString::number(refused.code()) + u' ' + refused.message();
}

// What a range stated in a HASH answer must be for the hash to cover a whole file of `size` bytes: from its first
// byte to its end, the end read either way servers write it.
bool coversWhole(const FtpHashAnswer& answer, qint64 size)
{
    return answer.rangeStart && answer.rangeEnd && *answer.rangeStart == 0
        && (*answer.rangeEnd == size || *answer.rangeEnd == size - 1);
}
} // namespace

UploadEngine::UploadEngine(FtpClient& client)
    : m_client(client)
{
    FtpClientEvents events = m_client.events();
    events.work = [this](qint64 sent) {
        if (m_file)
            m_file->sent = sent;
        if (m_onProgress)
            m_onProgress(sent);
    };
    m_client.setEvents(std::move(events));
}

UploadEngine::~UploadEngine()
{
    FtpClientEvents events = m_client.events();
    events.work = nullptr;
    m_client.setEvents(std::move(events));
}

void UploadEngine::requestStop()
{
    // Kept here too: a stop that comes while the session is closed between attempts ends the pause that follows.
    m_stopRequested = true;
    m_client.requestAbort();
}

std::optional<FtpHashAlgorithm> UploadEngine::hashAlgorithm()
{
    if (!m_verifyHash)
        return std::nullopt;
    const FtpFeatures features = m_client.features();
    for (const FtpHashAlgorithm algorithm : { FtpHashAlgorithm::Sha256, FtpHashAlgorithm::Sha512,
             FtpHashAlgorithm::Sha1, FtpHashAlgorithm::Md5, FtpHashAlgorithm::Crc32 })
        if (features.offers(algorithm))
            return algorithm;
    return std::nullopt;
}

std::chrono::milliseconds UploadEngine::hashWait(qint64 size) const
{
    // The usual wait for a reply, and time for the server to read the file at 8 MiB/s, slow disks included.
    return std::chrono::milliseconds(m_client.options().readTimeoutMs + size / 8389);
}

void UploadEngine::awaitDigest(const LocalDigest& digest)
{
    while (!digest.ready())
        m_client.pause(5ms);
}

void UploadEngine::noteOwnBytes(FileRun& file, const QString& target)
{
    if (!m_client.lastStoreOpened())
        return;
    file.ownedName = target;
    file.ownedBytes = m_client.lastStorePassed();
}

qint64 UploadEngine::startingByte(FileRun& file, const QString& target)
{
    const std::optional<FileIdentity> now = FileIdentity::of(file.item.fullName);
    if (!now)
        return 0; // the store says why the file cannot be read
    if (*now != file.version) {
        // Rewritten since the last attempt, even with its size and time put back: another file, from its first byte.
        file.version = *now;
        file.ownedName.clear();
        file.ownedBytes = -1;
        file.provenStart.reset();
        return 0;
    }
    if (file.ownedBytes >= 0) {
        if (file.ownedName != target)
            return 0;
        // What the server holds beyond the bytes this run handed it came from somewhere else.
        const std::optional<qint64> held = m_client.size(target);
        if (held && file.faultStart >= 0 && *held <= file.ownedBytes) {
            // Bytes still in buffers at a cut never arrived: the failed attempt sent what the server kept.
            file.bytesSent += std::max<qint64>(0, *held - file.faultStart) - file.faultCounted;
            file.faultStart = -1;
        }
        return held && *held > 0 && *held <= file.ownedBytes ? *held : 0;
    }
    if (target != temporaryName(file.item.fileName))
        return 0;
    if (!file.provenStart)
        file.provenStart = provenStart(file, target);
    return *file.provenStart;
}

qint64 UploadEngine::provenStart(FileRun& file, const QString& target)
{
    // A temporary copy left by an earlier run is continued only where the server proves, by hash, that it is the
    // beginning of this very file.
    const std::optional<FtpHashAlgorithm> algorithm = hashAlgorithm();
    if (!algorithm)
        return 0;
    const std::optional<qint64> held = m_client.size(target);
    if (!held || *held <= 0 || *held >= file.version.size)
        return 0;
    const LocalDigest local(file.item.fullName, *algorithm, *held);
    FtpHashAnswer answer;
    try {
        answer = m_client.hash(target, *algorithm, hashWait(*held));
    } catch (const FtpReplyError& refused) {
        rethrowIfSessionEnds(refused);
        return 0;
    } catch (const FtpProtocolError&) {
        return 0;
    }
    awaitDigest(local);
    // A server that hashed another range than asked (proftpd's HASH ignores RANG) says so in its answer.
    if (!local.digest() || *local.digest() != answer.digest || local.identity() != file.version
        || (answer.rangeStart && !coversWhole(answer, *held)))
        return 0;
    file.provenAlgorithm = hashAlgorithmName(*algorithm);
    return *held;
}

UploadEngine::Verification UploadEngine::storeAndVerify(FileRun& file, const QString& target, qint64 from)
{
    const std::optional<FtpHashAlgorithm> algorithm = hashAlgorithm();
    // Made while the file goes out, so that it is ready when the data is through.
    std::unique_ptr<LocalDigest> digest;
    if (algorithm)
        digest = std::make_unique<LocalDigest>(file.item.fullName, *algorithm);
    file.storeStart = from;
    file.sent = from;
    // A copy that is already whole lost only the server's final reply: the check tells.
    if (from == 0 || from < file.version.size) {
        try {
            file.sent = m_client.store(file.item.fullName, target, from);
            file.storeStart = m_client.lastStoreStart();
        } catch (...) {
            noteOwnBytes(file, target);
            throw;
        }
        noteOwnBytes(file, target);
    }
    std::optional<QByteArray> local;
    if (digest) {
        awaitDigest(*digest);
        // The digest and the store read the same version, or the digest says nothing of what was sent. (A file
        // deleted since is no longer there to compare; the store read it whole.)
        const std::optional<FileIdentity> now = FileIdentity::of(file.item.fullName);
        if (digest->digest() && now && !now->sameContentAs(*digest->identity()))
            throw FtpLocalFileError(FtpLocalFileError::Kind::Changed, file.item.fullName);
        local = digest->digest();
        if (*algorithm == FtpHashAlgorithm::Sha256)
            file.sha256 = local;
    }
    return verifyStored(file, target, algorithm, local);
}

UploadEngine::Verification UploadEngine::verifySize(FileRun& file, const QString& target)
{
    // The server's 226 says the transfer ended, not that the whole file is there: a full disk or a quota can cut
    // it short and still end well. One round trip tells.
    const QString& name = file.item.fileName;
    bool missing = false;
    const std::optional<qint64> stored = m_client.size(target, &missing);
    if (!stored) {
        if (missing)
            throw AppError(RunTexts::notFoundText(name));
        return { file.sent, RunTexts::sizeUnconfirmedNote() };
    }
    file.confirmed = *stored;
    if (*stored < file.sent)
        throw AppError(RunTexts::incompleteText(name, *stored, file.sent));
    if (*stored > file.sent)
        throw AppError(RunTexts::largerText(name, *stored, file.sent));
    return { *stored, QString() };
}

UploadEngine::Verification UploadEngine::verifyStored(FileRun& file, const QString& target,
    const std::optional<FtpHashAlgorithm>& algorithm, const std::optional<QByteArray>& digest)
{
    if (!algorithm || !digest)
        return verifySize(file, target);
    const QString algorithmName = hashAlgorithmName(*algorithm);
    std::optional<FtpHashAnswer> answer;
    QString why;
    try {
        answer = m_client.hash(target, *algorithm, hashWait(file.sent));
    } catch (const FtpReplyError& refused) {
        // Too large for the server's limit, or hashing refused for this file: the size decides, as without a hash.
        rethrowIfSessionEnds(refused);
        why = RunTexts::hashNotReceivedNote(replyNote(refused));
    } catch (const FtpProtocolError& unreadable) {
        why = RunTexts::hashNotReceivedNote(unreadable.message());
    }
    if (!answer) {
        Verification bySize = verifySize(file, target);
        bySize.note += why;
        return bySize;
    }
    if (answer->digest != *digest) {
        // A size that differs says more than "different".
        verifySize(file, target);
        throw AppError(RunTexts::hashMismatchText(file.item.fileName, algorithmName));
    }
    // A strong hash over the whole of the server's file is the size check too.
    if (*algorithm != FtpHashAlgorithm::Crc32 && coversWhole(*answer, file.sent)) {
        file.confirmed = file.sent;
        file.verifiedBy = algorithmName;
        return { file.sent, RunTexts::verifiedNote(algorithmName) };
    }
    Verification bySize = verifySize(file, target);
    file.verifiedBy = algorithmName;
    bySize.note += RunTexts::verifiedNote(algorithmName);
    return bySize;
}

std::optional<FtpEntryFacts> UploadEngine::requirePlaced(FileRun& file, qint64 size)
{
    const QString& name = file.item.fileName;
    // The mode is asked where the server told it before; its answer carries the size as well.
    std::optional<FtpEntryFacts> facts;
    if (file.oldMode)
        facts = m_client.entryFacts(name);
    std::optional<qint64> held = facts ? facts->size : std::nullopt;
    bool missing = false;
    if (!held)
        held = m_client.size(name, &missing);
    // A rename answered with 250 that left the old copy (or nothing) under the name.
    if (missing || (held && *held != size))
        throw AppError(RunTexts::notRenamedText(name));
    file.placed = true;
    file.placedSize = size;
    return facts;
}

QString UploadEngine::restoreMode(FileRun& file, const std::optional<FtpEntryFacts>& facts)
{
    // The copy replaced was readable by those who read it; a server with a tight umask must not change that.
    if (!file.oldMode || (facts && facts->mode == file.oldMode))
        return {};
    try {
        m_client.changeMode(file.item.fileName, *file.oldMode);
        return {};
    } catch (const FtpReplyError& refused) {
        rethrowIfSessionEnds(refused);
        return RunTexts::modeNotRestoredNote(*file.oldMode, replyNote(refused));
    }
}

QString UploadEngine::replaceWithTemporary(FileRun& file, const Verification& stored)
{
    const QString& name = file.item.fileName;
    const QString temporary = temporaryName(name);
    try {
        m_client.rename(temporary, name);
        return restoreMode(file, requirePlaced(file, stored.size));
    } catch (const FtpReplyError& refused) {
        // A temporary refusal is a fault like any other: the pause, a new session, and the rename again.
        if (refused.code() / 100 == 4)
            throw;
        // Some servers refuse to rename onto an existing file (550, 553) but rename otherwise.
        if (refusedWith(refused, u"RNTO", { 550, 553 }))
            if (const std::optional<QString> note = replaceAside(file, stored))
                return *note;
    }
    return storeDirectly(file, temporary);
}

std::optional<QString> UploadEngine::replaceAside(FileRun& file, const Verification& stored)
{
    const QString& name = file.item.fileName;
    const QString temporary = temporaryName(name);
    const QString aside = asideName(name);
    try {
        m_client.rename(name, aside);
    } catch (const FtpReplyError& refused) {
        if (refused.code() / 100 == 4)
            throw;
        // A copy set aside by a run that was cut off: the name still holds a whole copy, so the older one can go.
        if (!m_client.size(aside))
            return std::nullopt;
        try {
            m_client.remove(aside);
            m_client.rename(name, aside);
        } catch (const FtpReplyError& again) {
            rethrowIfSessionEnds(again);
            return std::nullopt;
        }
    }
    std::optional<FtpEntryFacts> facts;
    try {
        m_client.rename(temporary, name);
        facts = requirePlaced(file, stored.size);
    } catch (...) {
        // The previous copy goes back under its name before anything else happens.
        m_client.rename(aside, name);
        file.placed = false;
        try {
            throw;
        } catch (const FtpReplyError& refused) {
            if (refused.code() / 100 == 4)
                throw;
            if (refused.verb() == u"RNFR" || refused.verb() == u"RNTO")
                return std::nullopt;
            throw;
        }
    }
    QString note = RunTexts::nonAtomicNote(aside);
    try {
        m_client.remove(aside);
    } catch (const FtpReplyError& refused) {
        rethrowIfSessionEnds(refused);
        note += RunTexts::asideLeftNote(aside, replyNote(refused));
    }
    return note + restoreMode(file, facts);
}

QString UploadEngine::storeDirectly(FileRun& file, const QString& temporary)
{
    // The verified temporary copy stays until the copy under the file's own name is verified as well; a refused
    // store leaves the previous copy under the name.
    const Verification stored = storeAndVerify(file, file.item.fileName, 0);
    file.placed = true;
    file.placedSize = stored.size;
    try {
        m_client.remove(temporary);
    } catch (const FtpReplyError& refused) {
        rethrowIfSessionEnds(refused);
    }
    std::optional<FtpEntryFacts> facts;
    if (file.oldMode)
        facts = m_client.entryFacts(file.item.fileName);
    return stored.note + RunTexts::noRenameNote() + restoreMode(file, facts);
}

bool UploadEngine::unchangedOnServer(FileRun& file, const FtpEntryFacts& facts)
{
    const QString& name = file.item.fileName;
    std::optional<qint64> held = facts.size;
    if (!held)
        held = m_client.size(name);
    if (!held || *held != file.version.size)
        return false;
    if (const std::optional<FtpHashAlgorithm> algorithm = hashAlgorithm()) {
        const LocalDigest local(file.item.fullName, *algorithm);
        std::optional<FtpHashAnswer> answer;
        try {
            answer = m_client.hash(name, *algorithm, hashWait(*held));
        } catch (const FtpReplyError& refused) {
            rethrowIfSessionEnds(refused);
        } catch (const FtpProtocolError&) {
        }
        awaitDigest(local);
        if (answer) {
            const bool same = local.digest() && *local.digest() == answer->digest && local.identity() == file.version
                && (!answer->rangeStart || coversWhole(*answer, *held));
            if (same)
                file.verifiedBy = hashAlgorithmName(*algorithm);
            return same;
        }
    }
    // No hash to be had: only the program's own record of a verified delivery of this very file tells.
    const std::optional<DeliveryRecord::Entry> delivered
        = m_delivered->find(serverField(m_client.options().host, m_client.options().port), m_remoteDir, name);
    if (!delivered || delivered->local != file.version || delivered->deliveredSize != *held)
        return false;
    const std::optional<QByteArray> sha256 = LocalDigest::of(file.item.fullName, FtpHashAlgorithm::Sha256);
    if (!sha256 || QString::fromLatin1(sha256->toHex()) != delivered->sha256)
        return false;
    // What was compared on the server this time: its size.
    file.confirmed = *held;
    return true;
}

void UploadEngine::recordDelivery(FileRun& file)
{
    // Only a copy the server confirmed: by its hash, or at least by its size.
    if (!m_delivered || file.skipped || (file.verifiedBy.isEmpty() && !file.confirmed))
        return;
    if (!file.sha256)
        file.sha256 = LocalDigest::of(file.item.fullName, FtpHashAlgorithm::Sha256);
    if (!file.sha256 || FileIdentity::of(file.item.fullName) != file.version)
        return;
    DeliveryRecord::Entry entry;
    entry.server = serverField(m_client.options().host, m_client.options().port);
    entry.folder = m_remoteDir;
    entry.name = file.item.fileName;
    entry.local = file.version;
    entry.sha256 = QString::fromLatin1(file.sha256->toHex());
    entry.deliveredSize = file.confirmed.value_or(file.version.size);
    m_delivered->put(entry);
}

RunFileReport UploadEngine::fileReport(const FileRun& file, double seconds, const QString& text) const
{
    RunFileReport report;
    report.name = file.item.fileName;
    report.size = file.version.size >= 0 ? file.version.size : file.item.fileSize;
    report.bytesSent = file.bytesSent;
    report.resumedFrom = file.storeStart;
    report.attempts = file.attempts;
    report.seconds = seconds;
    report.skipped = file.skipped;
    report.text = text;
    static const std::pair<const char16_t*, DeliveryCheck> checks[]
        = { { u"SHA-256", DeliveryCheck::Sha256 }, { u"SHA-512", DeliveryCheck::Sha512 },
              { u"SHA-1", DeliveryCheck::Sha1 }, { u"MD5", DeliveryCheck::Md5 }, { u"CRC32", DeliveryCheck::Crc32 } };
    report.verified = file.confirmed ? DeliveryCheck::Size : DeliveryCheck::None;
    for (const auto& [name, check] : checks)
        if (file.verifiedBy == name)
            report.verified = check;
    return report;
}

void UploadEngine::attemptFile(FileRun& file, int retry)
{
    Q_UNUSED(retry)
    ++file.attempts;
    file.storeStart = 0;
    file.sent = 0;
    file.confirmed.reset();
    file.note.clear();
    const QString& name = file.item.fileName;
    if (!file.probed) {
        // Before any data: a folder under the name can never be replaced by a file.
        const FtpEntryFacts facts = m_client.entryFacts(name);
        if (facts.type == FtpEntryFacts::Type::Folder)
            throw AppError(RunTexts::folderText(name));
        file.oldMode = facts.type == FtpEntryFacts::Type::File ? facts.mode : std::nullopt;
        file.probed = true;
        if (m_delivered && facts.type != FtpEntryFacts::Type::Missing && unchangedOnServer(file, facts)) {
            // Nothing was tried: the server had it.
            file.skipped = true;
            file.attempts = 0;
            return;
        }
    }
    // What the server offers decides how the file is checked: asked once a session, before anything else of the file
    // (the probe above asks it first in the session of the file's first attempt).
    m_client.features();
    if (file.placed) {
        // The new copy went in place before the fault: only the checks after it are left.
        file.storeStart = file.sent = file.placedSize;
        file.note = restoreMode(file, requirePlaced(file, file.placedSize));
        return;
    }
    const QString temporary = temporaryName(name);
    // Most file systems take names of up to 255 bytes: a name near that has no room for the temporary one.
    const bool longName = temporary.toUtf8().size() > 255;
    if (!m_tempUpload || longName) {
        const Verification stored = storeAndVerify(file, name, startingByte(file, name));
        file.placed = true;
        file.placedSize = stored.size;
        std::optional<FtpEntryFacts> facts;
        if (file.oldMode)
            facts = m_client.entryFacts(name);
        file.note = stored.note + (m_tempUpload ? RunTexts::longNameNote() : QString()) + restoreMode(file, facts);
    } else {
        // A failed or stopped transfer leaves only the temporary file behind; the next run overwrites it.
        std::optional<Verification> stored;
        try {
            stored = storeAndVerify(file, temporary, startingByte(file, temporary));
        } catch (const FtpReplyError& refused) {
            // No new name may be made in the folder, while the catalog itself may be written.
            if (!refusedWith(refused, u"STOR", { 550, 553 }) || file.ownedName == temporary)
                throw;
            const FtpEntryFacts part = m_client.entryFacts(temporary);
            if (part.type == FtpEntryFacts::Type::Folder)
                throw AppError(RunTexts::folderText(temporary));
            if (part.type == FtpEntryFacts::Type::File) {
                // A temporary file someone else left that this account may not overwrite: it goes, and the store
                // is tried again under the temporary name. Never the catalog's own name while one can be made.
                m_client.remove(temporary);
                stored = storeAndVerify(file, temporary, 0);
                file.note = stored->note + replaceWithTemporary(file, *stored);
                if (file.storeStart > 0)
                    file.note += RunTexts::resumedNote(file.storeStart);
                return;
            }
            const Verification direct = storeAndVerify(file, name, 0);
            file.placed = true;
            file.placedSize = direct.size;
            std::optional<FtpEntryFacts> facts;
            if (file.oldMode)
                facts = m_client.entryFacts(name);
            file.note = direct.note + RunTexts::noTemporaryNote() + restoreMode(file, facts);
        }
        if (stored)
            file.note = stored->note + replaceWithTemporary(file, *stored);
    }
    if (file.storeStart > 0)
        file.note += file.provenStart && file.storeStart == *file.provenStart
            ? RunTexts::resumedProvenNote(file.storeStart, file.provenAlgorithm)
            : RunTexts::resumedNote(file.storeStart);
}

void UploadEngine::logIn(const QString& remoteDir)
{
    if (m_client.connected())
        m_client.disconnect();
    // Empty: the directory the log-in gives. A bare "CWD" is refused by some servers (vsftpd: 550).
    m_client.connect(remoteDir);
}

void UploadEngine::logInForUpload(const QString& remoteDir)
{
    logIn(remoteDir);
    m_lastTlsVersion = m_client.tlsVersion();
}

void UploadEngine::withRetries(const Attempt& attempt, const FaultHandler& onFault, const StatusHandler& onStatus)
{
    for (int retry = 0;; ++retry) {
        try {
            attempt(retry);
            return;
        } catch (const std::exception& fault) {
            if (retry >= m_retries || !isTransientFailure(fault))
                throw;
            // Whatever the fault left of the session is out of step or gone; the next attempt starts afresh.
            m_client.disconnect();
            onFault(fault, retry + 1);
        }
        pauseBeforeRetry(retry + 1, onStatus);
    }
}

void UploadEngine::pauseBeforeRetry(int retry, const StatusHandler& onStatus)
{
    if (m_stopRequested)
        throw FtpAbortedError();
    const int seconds = pauseSeconds(retry);
    onStatus(RunTexts::retryText(seconds, retry, m_retries), UploadStatus::Progress);
    // Through the client, so that the window stays alive and a stop ends the pause at once.
    m_client.pause(std::chrono::milliseconds(qint64(seconds * 1000 * m_pauseScale)));
}

qint64 UploadEngine::attemptBytes(const FileRun& file)
{
    if (file.skipped)
        return 0;
    return std::max<qint64>(0, file.confirmed.value_or(file.sent) - file.storeStart);
}

UploadLog::Entry UploadEngine::logEntry(
    const QString& remoteDir, const QString& fileName, qint64 bytes, qint64 elapsedMs, const QString& result) const
{
    return { serverField(m_client.options().host, m_client.options().port), m_client.options().user, remoteDir,
        fileName, bytes, double(elapsedMs) / 1000.0, result };
}

void UploadEngine::writeLogNote(const QString& remoteDir, const QString& text)
{
    writeLog(logEntry(remoteDir, QString(), 0, 0, text));
}

void UploadEngine::writeLog(const UploadLog::Entry& entry)
{
    const std::optional<QString> failure = m_log.append(entry);
    if (failure && !m_logFailureTold && m_onLogFailure) {
        m_logFailureTold = true;
        m_onLogFailure(m_log.path(), *failure);
    }
}

bool UploadEngine::upload(
    const QString& remoteDir, const CountSource& count, const ItemSource& item, const StatusHandler& onStatus)
{
    m_logFailureTold = false;
    m_stopRequested = false;
    m_lastRunStopped = false;
    m_lastTlsVersion.clear();
    QElapsedTimer run;
    run.start();
    m_remoteDir = remoteDir;
    std::optional<FileRun> current;
    qint64 total = 0;
    try {
        withRetries([&](int) { logInForUpload(remoteDir); }, [](const std::exception&, int) {}, onStatus);
        onStatus(RunTexts::connectedText(), UploadStatus::Progress);
        for (int position = 0; position < count(); ++position) {
            const std::optional<CatalogEntry> next = item(position);
            if (!next)
                continue;
            if (m_onItemStart)
                m_onItemStart(*next);
            onStatus(RunTexts::sendingText(next->fileName), UploadStatus::Progress);
            current.emplace();
            current->item = *next;
            uploadFile(*current, onStatus);
            const auto [bytes, shown] = finishFile(*current);
            total += bytes;
            current.reset();
            onStatus(shown, UploadStatus::Progress);
        }
        onStatus(RunTexts::allSentText(), UploadStatus::Progress);
        writeLog(logEntry(remoteDir, QString(), total, run.elapsed(), RunTexts::allSentText()));
        m_client.disconnect();
        return true;
    } catch (const std::exception& e) {
        reportRunFailure(e, current ? &*current : nullptr, total, run, onStatus);
        return false;
    }
}

void UploadEngine::uploadFile(FileRun& file, const StatusHandler& onStatus)
{
    file.version = FileIdentity::of(file.item.fullName).value_or(FileIdentity {});
    m_file = &file;
    file.fileTime.start();
    withRetries(
        [&](int retry) {
            file.attemptTime.start();
            if (retry > 0)
                logInForUpload(m_remoteDir);
            attemptFile(file, retry);
        },
        [&](const std::exception& fault, int nextRetry) { noteFault(file, fault, nextRetry); }, onStatus);
}

void UploadEngine::noteFault(FileRun& file, const std::exception& fault, int nextRetry)
{
    const qint64 bytes = attemptBytes(file);
    file.earlierAttempts += bytes;
    file.faultCounted = std::max<qint64>(0, file.sent - file.storeStart);
    file.faultStart = file.storeStart;
    file.bytesSent += file.faultCounted;
    writeLog(logEntry(m_remoteDir, file.item.fileName, bytes, file.attemptTime.elapsed(),
        RunTexts::logFailure(fault) + (file.storeStart > 0 ? RunTexts::resumedNote(file.storeStart) : QString())
            + RunTexts::retryNote(nextRetry, m_retries)));
}

std::pair<qint64, QString> UploadEngine::finishFile(FileRun& file)
{
    const qint64 sent = attemptBytes(file);
    file.bytesSent += std::max<qint64>(0, file.sent - file.storeStart);
    recordDelivery(file);
    const QString done = file.skipped ? RunTexts::unchangedText(file.item.fileName)
                                      : RunTexts::sentText(file.item.fileName) + file.note;
    writeLog(logEntry(m_remoteDir, file.item.fileName, sent, file.attemptTime.elapsed(), done));
    if (m_onItemDone)
        m_onItemDone(fileReport(file, double(file.fileTime.elapsed()) / 1000.0, done));
    m_file = nullptr;
    return { file.earlierAttempts + sent, file.skipped ? done : RunTexts::sentText(file.item.fileName) };
}

void UploadEngine::reportRunFailure(
    const std::exception& e, FileRun* current, qint64 total, const QElapsedTimer& run, const StatusHandler& onStatus)
{
    m_file = nullptr;
    const auto* failure = dynamic_cast<const FtpError*>(&e);
    m_lastRunStopped = failure && failure->recovery() == FtpError::Recovery::Stopped;
    // The session stays as the failure left it; the next run closes it before connecting.
    const QString text = RunTexts::failure(e);
    const QString logged = RunTexts::logFailure(e);
    if (current) {
        const qint64 bytes = attemptBytes(*current);
        total += current->earlierAttempts + bytes;
        current->bytesSent += std::max<qint64>(0, current->sent - current->storeStart);
        writeLog(logEntry(m_remoteDir, current->item.fileName, bytes, current->attemptTime.elapsed(), logged));
        if (m_onItemDone)
            m_onItemDone(fileReport(*current, double(current->fileTime.elapsed()) / 1000.0, logged));
    }
    writeLog(logEntry(m_remoteDir, QString(), total, run.elapsed(), logged));
    onStatus(text, UploadStatus::Failure);
    reportDetail(e, text);
}

bool UploadEngine::testConnection(const QString& remoteDir, const StatusHandler& onStatus)
{
    try {
        logIn(remoteDir);
        m_client.disconnect();
        onStatus(RunTexts::testPassedText(), UploadStatus::Progress);
        return true;
    } catch (const std::exception& e) {
        const QString text = RunTexts::failure(e);
        onStatus(text, UploadStatus::Failure);
        reportDetail(e, text);
        return false;
    }
}

void UploadEngine::reportDetail(const std::exception& error, const QString& text) const
{
    const QString detail = RunTexts::failureDetail(error);
    if (m_onFailureDetail && !detail.isEmpty())
        m_onFailureDetail(text, detail);
}
