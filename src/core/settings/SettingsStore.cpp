/*
 * Maps the program's settings to the keys of one section in a profile file and back. Each load and
 * save opens the file afresh, so nothing is cached between calls and a change on disk shows at the
 * next one. Saving buffers its values and ends with a single updateFile(), which throws when the
 * file cannot be replaced, while loading falls back to defaults. The password passes through the
 * scrambler both ways, so a store must be given the key it was saved with.
 */
#include "settings/SettingsStore.h"

#include "BuildConfig.h"
#include "base/StrictInt.h"
#include "settings/ProfileFile.h"
#include "settings/Scrambler.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>

static_assert(SettingsStore::maxFieldLength == ProfileFile::maxValueLength);

namespace
{
QString g_pathForTests;

// Lookups ignore letter case, so the spelling of these names shows only in lines that are newly
// added; an existing line keeps its own spelling, since only its value is replaced.
const QString kSection = QStringLiteral("FTP");
const QString kIpFtp = QStringLiteral("IPftp"); // lowercase f, unlike the field
const QString kUserFtp = QStringLiteral("UserFtp");
const QString kPassFtp = QStringLiteral("PassFtp");
const QString kDirFtp = QStringLiteral("DirFtp");
const QString kFileFilter = QStringLiteral("FileFilter");
const QString kPassiv = QStringLiteral("Passiv");
const QString kDirLocal = QStringLiteral("DirLocal");
const QString kTlsMode = QStringLiteral("TlsMode");
const QString kTlsCert = QStringLiteral("TlsCert");
const QString kTempUpload = QStringLiteral("TempUpload");
const QString kRetries = QStringLiteral("Retries");
const QString kVerifyHash = QStringLiteral("VerifyHash");
const QString kSkipUnchanged = QStringLiteral("SkipUnchanged");
const QString kSummaryFile = QStringLiteral("SummaryFile");
const QString kNotifyUrl = QStringLiteral("NotifyUrl");
const QString kNotifyStartUrl = QStringLiteral("NotifyStartUrl");

// Only web addresses: a file or another scheme in the key is no place to post a run's summary to.
QUrl webUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return {};
    return url;
}
} // namespace

SettingsStore::SettingsStore(QString path, QString scrambleKey)
    : m_path(std::move(path))
    , m_key(std::move(scrambleKey))
{
}

QString SettingsStore::defaultPath()
{
    if (!g_pathForTests.isEmpty())
        return g_pathForTests;
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QDir::separator())
        + QStringLiteral("data.ini");
}

void SettingsStore::setPathForTests(const QString& path)
{
    g_pathForTests = path;
}

Settings SettingsStore::defaults()
{
    Settings s;
    s.ipFtp = QStringLiteral(BUILD_DEFAULT_FTP_HOST);
    s.userFtp = QStringLiteral("User");
    s.dirFtp = QStringLiteral("2");
    s.fileFilter = QStringLiteral("WP_Kat_god.zip, WP_Kat_tek.zip");
    return s;
}

Settings SettingsStore::load() const
{
    // One object serves all fields, so they come from the same reading of the file.
    const ProfileFile file(m_path);
    const Settings byDefault = defaults();
    Settings s;
    s.ipFtp = file.readString(kSection, kIpFtp, byDefault.ipFtp);
    s.userFtp = file.readString(kSection, kUserFtp, byDefault.userFtp);
    const QString storedPass = file.readString(kSection, kPassFtp, QString());
    s.dirFtp = file.readString(kSection, kDirFtp, byDefault.dirFtp);
    s.passiv = file.readBool(kSection, kPassiv, byDefault.passiv);
    s.fileFilter = file.readString(kSection, kFileFilter, byDefault.fileFilter);
    s.passPlain = passwordFromStored(storedPass, m_key);
    s.dirLocal = file.readString(kSection, kDirLocal, byDefault.dirLocal);
    return s;
}

void SettingsStore::save(const Settings& settings) const
{
    ProfileFile file(m_path);
    // An emptied field is stored as "IPftp=" and loads back empty, because only a missing key
    // brings the default. Keys not named here, such as the TLS ones, stay as they are.
    file.writeString(kSection, kIpFtp, settings.ipFtp);
    file.writeString(kSection, kUserFtp, settings.userFtp);
    file.writeString(kSection, kPassFtp, storedPassword(settings.passPlain, m_key));
    file.writeString(kSection, kDirFtp, settings.dirFtp);
    file.writeString(kSection, kFileFilter, settings.fileFilter);
    file.writeBool(kSection, kPassiv, settings.passiv);
    file.writeString(kSection, kDirLocal, settings.dirLocal);
    file.updateFile();
}

TlsSettings SettingsStore::loadTls() const
{
    const ProfileFile file(m_path);
    TlsSettings tls;
    const QString mode = file.readString(kSection, kTlsMode, QString());
    // Any other text, "3" or "01" for instance, leaves the mode that TlsSettings starts with.
    if (mode == u"0" || mode == u"1" || mode == u"2")
        tls.mode = mode.toInt();
    tls.certificate = file.readString(kSection, kTlsCert, QString());
    return tls;
}

bool SettingsStore::loadTempUpload() const
{
    // On unless the value is exactly "0": a missing key reads as an empty string and so counts as
    // on.
    return ProfileFile(m_path).readString(kSection, kTempUpload, QString()) != u"0";
}

bool SettingsStore::loadVerifyHash() const
{
    return ProfileFile(m_path).readString(kSection, kVerifyHash, QString()) != u"0";
}

bool SettingsStore::loadSkipUnchanged() const
{
    // The reverse rule: off unless the value is "1". Trimming matters for a quoted value, whose
    // inner blanks the reader keeps.
    return ProfileFile(m_path).readString(kSection, kSkipUnchanged, QString()).trimmed() == u"1";
}

QString SettingsStore::loadSummaryFile() const
{
    return ProfileFile(m_path).readString(kSection, kSummaryFile, QString()).trimmed();
}

QUrl SettingsStore::loadNotifyUrl() const
{
    return webUrl(ProfileFile(m_path).readString(kSection, kNotifyUrl, QString()));
}

QUrl SettingsStore::loadNotifyStartUrl() const
{
    return webUrl(ProfileFile(m_path).readString(kSection, kNotifyStartUrl, QString()));
}

int SettingsStore::loadRetries() const
{
    // A parsed 0 is kept, 250 becomes 100, and -5 or text that does not parse gives
    // defaultRetries.
    const std::optional<qint32> retries = parseStrictInt(ProfileFile(m_path).readString(kSection, kRetries, QString()));
    // Beyond a hundred the pauses of 60 s would keep a scheduled run going for hours.
    return retries && *retries >= 0 ? std::min(*retries, 100) : defaultRetries;
}

void SettingsStore::saveTlsCert(const QString& fingerprint) const
{
    ProfileFile file(m_path);
    file.writeString(kSection, kTlsCert, fingerprint);
    file.updateFile();
}

bool SettingsStore::differs(const Settings& fields) const
{
    // Compares with what the file would load as, so a key missing from the file makes no
    // difference while its field holds the default.
    return !(load() == fields);
}
