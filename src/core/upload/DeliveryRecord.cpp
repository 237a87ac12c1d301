/*
 * Keeps a list of delivered files in memory and moves it to and from a JSON file. load() sets the
 * path and fills the list; find(), put() and remove() then work on memory alone, and nothing
 * reaches the disk until save() writes the whole list anew. load() has to come first, since save()
 * refuses an empty path. A regular file that load() cannot use leaves a pending flag behind, which
 * makes the next save() rename that file before it writes.
 */
#include "upload/DeliveryRecord.h"

#include "base/LocalFiles.h"
#include "upload/RunTexts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>

namespace
{
// Nanosecond stamps pass 2^53 and device and file numbers may pass it as well: JSON numbers would lose their last
// digits in many readers (a double), so they are written as decimal text.
QJsonObject entryObject(const DeliveryRecord::Entry& entry)
{
    return QJsonObject {
        { QStringLiteral("server"), entry.server },
        { QStringLiteral("folder"), entry.folder },
        { QStringLiteral("name"), entry.name },
        { QStringLiteral("size"), entry.local.size },
        { QStringLiteral("mtime_ns"), QString::number(entry.local.modifiedNs) },
        { QStringLiteral("ctime_ns"), QString::number(entry.local.changedNs) },
        { QStringLiteral("device"), QString::number(entry.local.device) },
        { QStringLiteral("file_id"), QString::number(entry.local.file) },
        { QStringLiteral("sha256"), entry.sha256 },
        { QStringLiteral("delivered_size"), entry.deliveredSize },
    };
}

// Every field this program writes, of its type: what save() writes always reads back, and anything else is a file
// of another making.
class EntryReader
{
public:
    explicit EntryReader(const QJsonObject& object)
        : m_object(object)
    {
    }
    bool ok() const { return m_ok; }

    // A wrong or absent field clears m_ok for good and the reading goes on, so readEntry() can
    // fetch all the fields in a row and ask ok() once at the end.
    QString text(const char* key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        m_ok = m_ok && value.isString();
        return value.toString();
    }
    qint64 count(const char* key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        const qint64 number = value.toInteger();
        // toInteger() gives 0 for a number with a fraction, so 1.5 is compared as 0 against 1.5
        // and refused, while 15 passes as 15 against 15.
        m_ok = m_ok && value.isDouble() && double(number) == value.toDouble();
        return number;
    }
    // The numbers written as decimal text.
    qint64 stamp(const char* key)
    {
        bool parsed = false;
        const qint64 number = text(key).toLongLong(&parsed);
        m_ok = m_ok && parsed;
        return number;
    }
    quint64 number(const char* key)
    {
        bool parsed = false;
        const quint64 number = text(key).toULongLong(&parsed);
        m_ok = m_ok && parsed;
        return number;
    }

private:
    // Only a reference: the object must outlive the reader, which is why readEntry() holds it in a
    // local of its own.
    const QJsonObject& m_object;
    bool m_ok = true;
};

std::optional<DeliveryRecord::Entry> readEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    EntryReader read(object);
    DeliveryRecord::Entry entry;
    entry.server = read.text("server");
    entry.folder = read.text("folder");
    entry.name = read.text("name");
    entry.local.size = read.count("size");
    entry.local.modifiedNs = read.stamp("mtime_ns");
    entry.local.changedNs = read.stamp("ctime_ns");
    entry.local.device = read.number("device");
    entry.local.file = read.number("file_id");
    entry.sha256 = read.text("sha256");
    entry.deliveredSize = read.count("delivered_size");
    if (!read.ok())
        return std::nullopt;
    return entry;
}

bool sameKey(const DeliveryRecord::Entry& entry, const QString& server, const QString& folder, const QString& name)
{
    // Only the server ignores letter case: "HOST:21" and "host:21" are one key, but the folders
    // "/In" and "/in" are two.
    return entry.server.compare(server, Qt::CaseInsensitive) == 0 && entry.folder == folder && entry.name == name;
}
} // namespace

QString DeliveryRecord::besideSettings(const QString& settingsPath)
{
    return QFileInfo(settingsPath).absoluteDir().filePath(QStringLiteral("delivered.json"));
}

std::optional<QString> DeliveryRecord::load(const QString& path)
{
    m_path = path;
    m_entries.clear();
    m_aside.clear();
    m_asidePending = false;
    const QFileInfo info(path);
    // exists() follows a link and is false for one whose target is gone; without the second test
    // such a link would pass for a missing record.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    // A regular file that cannot be used is kept, under a name of its own, when the record is next written.
    const auto corrupt = [&](const QString& reason) {
        // The stamp is filled into the suffix alone, so a "%1" in the path is left as it is.
        // Nothing is renamed yet: load() only chooses the name.
        m_aside = path
            + QStringLiteral(".bad-%1").arg(
                QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        m_asidePending = true;
        // Entries read before the fault go too: a bad third entry also drops the first two, so the
        // record is used whole or not at all.
        m_entries.clear();
        return RunTexts::recordUnusableText(path, RunTexts::recordSetAsideReason(reason, m_aside));
    };
    QFile file;
    if (const std::optional<QString> reason = LocalFiles::openPrivateFile(file, path)) {
        // A link, a folder or a pipe stays as it is: save() refuses it too, until the operator removes it.
        if (info.isSymLink() || !info.isFile())
            return RunTexts::recordUnusableText(path, *reason);
        // The reason becomes part of a longer text, so one closing full stop is cut off.
        return corrupt(RunTexts::recordUnreadableReason(reason->chopped(reason->endsWith(u'.') ? 1 : 0)));
    }
    if (file.size() > maxFileSize)
        return corrupt(RunTexts::recordTooLargeReason());
    // The bound holds even if the file grows after the size check: at most 16 MiB and one byte are
    // read.
    const QByteArray bytes = file.read(maxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return corrupt(RunTexts::recordUnreadableReason(file.errorString()));
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (document.isNull())
        return corrupt(RunTexts::recordBadJsonReason(error.offset));
    const QJsonObject root = document.object();
    // A missing version reads as 0 and so differs from formatVersion, which is 1. A document that
    // is an array yields an empty root and is refused here as well.
    if (!document.isObject() || root.value(QStringLiteral("format_version")).toInteger(0) != formatVersion
        || !root.value(QStringLiteral("deliveries")).isArray())
        return corrupt(RunTexts::recordWrongFormatReason());
    const QJsonArray deliveries = root.value(QStringLiteral("deliveries")).toArray();
    for (qsizetype i = 0; i < deliveries.size(); ++i) {
        const std::optional<Entry> entry = readEntry(deliveries.at(i));
        if (!entry)
            return corrupt(RunTexts::recordBadEntryReason(i + 1));
        // Going through put() keeps the keys unique: if the file holds the same key twice, the
        // later entry wins.
        put(*entry);
    }
    return std::nullopt;
}

std::vector<DeliveryRecord::Entry>::iterator DeliveryRecord::locate(
    const QString& server, const QString& folder, const QString& name)
{
    // A linear search from the front; put() keeps at most one entry for a key, so the first match
    // is the only one.
    return std::find_if(
        m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return sameKey(entry, server, folder, name); });
}

std::vector<DeliveryRecord::Entry>::const_iterator DeliveryRecord::locate(
    const QString& server, const QString& folder, const QString& name) const
{
    return std::find_if(
        m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return sameKey(entry, server, folder, name); });
}

std::optional<DeliveryRecord::Entry> DeliveryRecord::find(
    const QString& server, const QString& folder, const QString& name) const
{
    const auto found = locate(server, folder, name);
    if (found == m_entries.end())
        return std::nullopt;
    return *found;
}

void DeliveryRecord::put(const Entry& entry)
{
    const auto found = locate(entry.server, entry.folder, entry.name);
    if (found == m_entries.end())
        m_entries.push_back(entry);
    else
        *found = entry;
}

bool DeliveryRecord::remove(const QString& server, const QString& folder, const QString& name)
{
    const auto found = locate(server, folder, name);
    if (found == m_entries.end())
        return false;
    m_entries.erase(found);
    return true;
}

std::optional<QString> DeliveryRecord::moveAside()
{
    // QFile::rename() does not overwrite, so a file already under the aside name makes this fail.
    // The pending flag then stays set, and the next save() tries again before it writes anything.
    const QFileInfo info(m_path);
    // Gone meanwhile, or replaced by a link or a folder (which the write below refuses): nothing of ours to keep.
    if (info.exists() && !info.isSymLink() && info.isFile() && !QFile::rename(m_path, m_aside))
        return RunTexts::recordNotWrittenText(m_path, RunTexts::recordAsideFailedReason(m_aside));
    // Only the flag is cleared; m_aside keeps the name for asidePath() until the next load().
    m_asidePending = false;
    return std::nullopt;
}

std::optional<QString> DeliveryRecord::save()
{
    if (m_path.isEmpty())
        return RunTexts::recordNotWrittenText(m_path, RunTexts::recordNoPathReason());
    // This has to come before the write, which would otherwise replace the very file that is to be
    // kept.
    if (m_asidePending)
        if (const std::optional<QString> failure = moveAside())
            return failure;
    QJsonArray deliveries;
    for (const Entry& entry : m_entries)
        deliveries.append(entryObject(entry));
    const QJsonObject root {
        { QStringLiteral("format_version"), formatVersion },
        { QStringLiteral("deliveries"), deliveries },
    };
    if (const std::optional<QString> reason
        = LocalFiles::replacePrivateFile(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented)))
        return RunTexts::recordNotWrittenText(m_path, *reason);
    return std::nullopt;
}
