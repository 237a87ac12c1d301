#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// The seven connection settings as the "Setup" page holds them; passPlain is the password in clear.
struct Settings {
    QString ipFtp;
    QString userFtp;
    QString passPlain;
    QString dirFtp;
    QString fileFilter;
    bool passiv = false;
    QString dirLocal;

    bool operator==(const Settings&) const = default;
};

// The encryption settings, which only data.ini sets. mode: absent (or not 0, 1 or 2) lets the address decide;
// 0 never encrypts, 1 encrypts when the server offers it, 2 requires it. certificate: the fingerprint of the
// server certificate the operator trusts, as stored.
struct TlsSettings {
    std::optional<int> mode;
    QString certificate;

    bool operator==(const TlsSettings&) const = default;
};

// Reads and writes the settings file data.ini. Nothing is cached: every call opens the file anew.
class SettingsStore
{
public:
    SettingsStore(QString path, QString scrambleKey);

    // data.ini in the folder of the running executable, unless a test has redirected it.
    static QString defaultPath();
    static void setPathForTests(const QString& path);
    const QString& path() const { return m_path; }

    // The stored values, or the defaults for whatever is missing. Never fails.
    Settings load() const;
    // Writes all seven keys, leaving everything else in the file as it was. The file is replaced in one step.
    // Throws AppError "Unable to write to <path>" when the file cannot be written; the old file stays whole.
    void save(const Settings& settings) const;
    TlsSettings loadTls() const;
    // The key TempUpload: "0" stores each file directly under its own name; absent or any other value sends it
    // under a temporary name first. Only data.ini sets it; save() leaves it as the file has it.
    bool loadTempUpload() const;
    // The key VerifyHash: "0" checks a stored file by its size alone; absent or any other value compares its hash
    // too where the server offers one. Only data.ini sets it; save() leaves it as the file has it.
    bool loadVerifyHash() const;
    // The key Retries: new attempts after a transient fault, for each file. Absent, negative or no number:
    // defaultRetries. Only data.ini sets it; save() leaves it as the file has it.
    int loadRetries() const;
    // The keys of a run's report, only data.ini sets them and save() keeps them: SkipUnchanged ("1": a catalog the
    // server holds unchanged is not sent again), SummaryFile (where a run's summary goes), NotifyUrl and
    // NotifyStartUrl (where it is posted at the end, and an empty post at the start). Absent: off, none.
    bool loadSkipUnchanged() const;
    QString loadSummaryFile() const;
    QUrl loadNotifyUrl() const;
    QUrl loadNotifyStartUrl() const;
    static constexpr int defaultRetries = 3;
    // Writes the key TlsCert alone, leaving every other key in the file as it was, in one step like save().
    void saveTlsCert(const QString& fingerprint) const;
    // True when any stored value (or its default) differs from the given fields.
    bool differs(const Settings& fields) const;

    static Settings defaults();

    // The longest field text that load() gives back whole: a longer value is read back cut. The stored password
    // may carry a one-character marker before its scrambled form, so the password is one shorter.
    static constexpr qsizetype maxFieldLength = 2047;
    static constexpr qsizetype maxPasswordLength = maxFieldLength - 1;

private:
    QString m_path;
    QString m_key;
};
