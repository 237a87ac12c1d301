#pragma once

#include <QString>
#include <functional>
#include <optional>

class FtpClient;

// One file to send: where it is read from, the name it gets on the server, and the size the folder scan found
// (the progress percentages follow that size).
struct UploadItem {
    QString fullName;
    QString fileName;
    qint64 fileSize = 0;
};

// The colour a status text is shown in: green while a run goes well, red for the failure that ends it.
enum class UploadStatus { Progress, Failure };

// The sequence behind "Выгрузить" and the connection test, for the window and the command line alike: connect,
// change to the remote directory, send each entry, disconnect, with every step reported as the status text the
// operator sees. Failures never escape a run: they end it with their red text.
class UploadEngine
{
public:
    using StatusHandler = std::function<void(const QString& text, UploadStatus status)>;
    using ItemHandler = std::function<void(const UploadItem& item)>;
    // The entries of a run are asked for one at a time, by position, while the run goes on: the window's list may
    // be rebuilt from inside a run, so its length is asked again at every step. No value: skip that position.
    using CountSource = std::function<int()>;
    using ItemSource = std::function<std::optional<UploadItem>(int position)>;

    explicit UploadEngine(FtpClient& client);

    void setOnStatus(StatusHandler handler) { m_onStatus = std::move(handler); }
    // Called before the store of each entry.
    void setOnItemStart(ItemHandler handler) { m_onItemStart = std::move(handler); }

    // Sends the entries to the remote directory; true when every one of them was stored.
    bool upload(const QString& remoteDir, const CountSource& count, const ItemSource& item);
    // Connects, changes to the remote directory and disconnects; true on success.
    bool testConnection(const QString& remoteDir);

    static QString connectedText() { return QStringLiteral("Подключение прошло успешно!!!"); }
    static QString sendingText(const QString& name) { return QStringLiteral("Выгрузка ") + name; }
    static QString sentText(const QString& name)
    {
        return QStringLiteral("Файл ") + name + QStringLiteral(" успешно выгружен!");
    }
    static QString allSentText() { return QStringLiteral("Успешно выгружено!!!"); }
    static QString testPassedText() { return QStringLiteral("Успешно!!!"); }

private:
    void report(const QString& text, UploadStatus status);
    // A session left open by an earlier run that failed is closed first; then log-in and change of directory.
    void openSession(const QString& remoteDir);

    FtpClient& m_client;
    StatusHandler m_onStatus;
    ItemHandler m_onItemStart;
};
