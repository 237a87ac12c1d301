#include "base/LocalFiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

namespace
{
std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString lastErrorText()
{
    return qt_error_string(int(::GetLastError()));
}

bool writeAll(HANDLE file, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, qsizetype(1) << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.constData() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// The SID of the user this process runs as, in its text form; empty when the token cannot be read.
std::wstring currentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring text;
    LPWSTR sid = nullptr;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
        && ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        ::LocalFree(sid);
    }
    ::CloseHandle(token);
    return text;
}

// Access for the file's owner (and the system, for backups) only: data.ini holds the scrambled password.
class OwnerOnlyAccess
{
public:
    OwnerOnlyAccess()
    {
        // The user's own SID, not the "owner rights" one: wine maps only a named user to the Unix owner's bits (with
        // OW the file became mode 0000 there and could not be replaced again).
        const std::wstring user = currentUserSid();
        if (user.empty())
            return;
        const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)";
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                sddl.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr))
            m_attributes.lpSecurityDescriptor = m_descriptor;
    }
    ~OwnerOnlyAccess()
    {
        if (m_descriptor)
            ::LocalFree(m_descriptor);
    }
    OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
    OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

    bool valid() const { return m_descriptor != nullptr; }
    // Gives an open file this access list in place of the one it had, inherited entries included.
    bool applyTo(HANDLE file) const
    {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        if (!::GetSecurityDescriptorDacl(m_descriptor, &present, &dacl, &defaulted) || !present)
            return false;
        const DWORD error = ::SetSecurityInfo(file, SE_FILE_OBJECT,
            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
        ::SetLastError(error);
        return error == ERROR_SUCCESS;
    }
    SECURITY_ATTRIBUTES* attributes() { return &m_attributes; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes { sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE };
};

// A new file beside `finalName` that no other file had; INVALID_HANDLE_VALUE when none can be made.
HANDLE createTempBeside(const QString& finalName, SECURITY_ATTRIBUTES* attributes, QString& tempName)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        tempName = finalName
            + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const HANDLE file = ::CreateFileW(
            nativePath(tempName).c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

QString symbolicLinkText()
{
    return QStringLiteral("Это символическая ссылка.");
}

QString notRegularText()
{
    return QStringLiteral("Это не обычный файл.");
}
} // namespace

namespace LocalFiles
{

bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

void listFiles(const QString& folder, const NameFilter& filter, const std::function<void(const ListedFile&)>& found)
{
    // No sorting flag: entries come in the order the system lists them.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = info.fileName();
        if (!filter.matches(name))
            continue;
        found({ name, info.size(), info.lastModified().toSecsSinceEpoch() });
    }
}

std::optional<qint64> modifiedUtcSeconds(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    return info.lastModified().toSecsSinceEpoch();
}

std::optional<LocalTime> toLocalTime(qint64 utcSeconds)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC).toLocalTime();
    if (!local.isValid())
        return std::nullopt;
    const QDate date = local.date();
    const QTime time = local.time();
    return LocalTime { date.year(), date.month(), date.day(), time.hour(), time.minute() };
}

std::optional<QString> openRegularFile(QFile& file, const QString& path)
{
    // Opening never waits (a named pipe that is busy fails at once); the type check on the open handle then turns
    // away pipes and devices, whatever replaced the file since the scan saw it.
    const HANDLE handle = ::CreateFileW(nativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened as a file at all.
        if (QFileInfo(path).isDir())
            return notRegularFileReason();
        return lastErrorText();
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return notRegularFileReason();
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        const int error = errno;
        ::CloseHandle(handle);
        return qt_error_string(error);
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

std::optional<QString> openPrivateLog(QFile& file, const QString& path)
{
    OwnerOnlyAccess access;
    if (!access.valid())
        return lastErrorText();
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused instead of followed.
    const HANDLE handle = ::CreateFileW(nativePath(path).c_str(), FILE_APPEND_DATA | READ_CONTROL | WRITE_DAC,
        FILE_SHARE_READ | FILE_SHARE_WRITE, access.attributes(), OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastErrorText();
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info {};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        ::CloseHandle(handle);
        return QStringLiteral("Это не обычный файл.");
    }
    // A log made by an older version, or by hand, may be readable by others; the lines name the server and user.
    if (existed && !access.applyTo(handle)) {
        const QString reason = lastErrorText();
        ::CloseHandle(handle);
        return reason;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
        const int error = errno;
        ::CloseHandle(handle);
        return qt_error_string(error);
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    // Only a real symbolic link is followed: a shortcut (.lnk) is a file of its own.
    QString target = path;
    for (int depth = 0; depth < 32 && QFileInfo(target).isSymbolicLink(); ++depth)
        target = QFileInfo(target).symLinkTarget();
    OwnerOnlyAccess access;
    if (!access.valid())
        return false;
    QString tempName;
    const HANDLE file = createTempBeside(target, access.attributes(), tempName);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = writeAll(file, bytes) && ::FlushFileBuffers(file);
    ok = ::CloseHandle(file) && ok;
    // Write-through: the call returns once the new name is on the disk.
    ok = ok
        && ::MoveFileExW(nativePath(tempName).c_str(), nativePath(target).c_str(),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        ::DeleteFileW(nativePath(tempName).c_str());
        return false;
    }
    return true;
}

std::optional<QString> replacePrivateFile(const QString& path, const QByteArray& bytes)
{
    const DWORD attributes = ::GetFileAttributesW(nativePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A symbolic link or a junction: MoveFileEx would replace the link, never write through it, but a name the
        // operator made a link stays one.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return symbolicLinkText();
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return notRegularText();
    } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return lastErrorText();
    }
    OwnerOnlyAccess access;
    if (!access.valid())
        return lastErrorText();
    QString tempName;
    const HANDLE file = createTempBeside(path, access.attributes(), tempName);
    if (file == INVALID_HANDLE_VALUE)
        return lastErrorText();
    bool ok = writeAll(file, bytes) && ::FlushFileBuffers(file);
    QString reason = ok ? QString() : lastErrorText();
    if (!::CloseHandle(file) && ok) {
        ok = false;
        reason = lastErrorText();
    }
    // Write-through: the call returns once the new name is on the disk.
    if (ok
        && !::MoveFileExW(nativePath(tempName).c_str(), nativePath(path).c_str(),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        reason = lastErrorText();
    }
    if (!ok) {
        ::DeleteFileW(nativePath(tempName).c_str());
        return reason;
    }
    return std::nullopt;
}

std::optional<QString> openPrivateFile(QFile& file, const QString& path)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused instead of followed.
    const HANDLE handle
        = ::CreateFileW(nativePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened as a file at all.
        if (QFileInfo(path).isDir())
            return notRegularText();
        return lastErrorText();
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        ::CloseHandle(handle);
        return link ? symbolicLinkText() : notRegularText();
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        const int error = errno;
        ::CloseHandle(handle);
        return qt_error_string(error);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

} // namespace LocalFiles
