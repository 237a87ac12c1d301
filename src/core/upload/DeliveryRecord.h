#pragma once

#include "base/FileIdentity.h"

#include <QString>
#include <optional>
#include <vector>

// The program's own record of files the server was seen to hold whole: delivered.json beside data.ini, one entry for
// each server (host:port), remote folder and file name, with the local file as it was when it was sent (size, times
// to the nanosecond, identity, SHA-256) and the size the server confirmed. A later run can leave out a catalog that
// went already and has not changed since. Written as data.ini is, in one step, and readable by its owner only; a
// symbolic link in its place is refused, neither read, followed nor replaced.
//
// A record that cannot be used is never lost silently: load() says so and starts empty, and the next save() first
// renames the old file to asidePath(), where it stays for the operator to look at.
class DeliveryRecord
{
public:
    struct Entry {
        // "host:port" as the transfer log writes it (an IPv6 host in brackets); the host matches in any letter case.
        QString server;
        QString folder; // the directory on the server, as in the settings
        QString name; // the file's name on the server
        FileIdentity local; // as it was when it was sent
        QString sha256; // of the local file as sent, 64 lowercase hex digits
        qint64 deliveredSize = 0; // what the server confirmed holding

        bool operator==(const Entry&) const = default;
    };

    // delivered.json beside a settings file.
    static QString besideSettings(const QString& settingsPath);

    // Reads the record at `path`, the file save() then replaces. Nothing when it was read, or is missing (the record
    // is then empty); else the operator's text saying why it is not used, and the record is empty.
    std::optional<QString> load(const QString& path);
    // The entry of that server, folder and name.
    std::optional<Entry> find(const QString& server, const QString& folder, const QString& name) const;
    // Adds the entry, or replaces the one of the same server, folder and name.
    void put(const Entry& entry);
    // Takes out the entry of that server, folder and name; false when there was none.
    bool remove(const QString& server, const QString& folder, const QString& name);
    // Writes the record to the path load() was given. Nothing when written, else the operator's text.
    std::optional<QString> save();

    const std::vector<Entry>& entries() const { return m_entries; }
    const QString& path() const { return m_path; }
    // Where save() keeps the file load() could not use, beside it; empty when there is none.
    const QString& asidePath() const { return m_aside; }

    static constexpr int formatVersion = 1;
    // Far beyond a record of every catalog of many servers; a larger file is none this program wrote.
    static constexpr qint64 maxFileSize = 16 * 1024 * 1024;

private:
    std::vector<Entry>::iterator locate(const QString& server, const QString& folder, const QString& name);
    std::vector<Entry>::const_iterator locate(const QString& server, const QString& folder, const QString& name) const;
    std::optional<QString> moveAside();

    QString m_path;
    std::vector<Entry> m_entries;
    QString m_aside;
    bool m_asidePending = false;
};
