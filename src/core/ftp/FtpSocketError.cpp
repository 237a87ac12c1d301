/*
 * Turns a std::error_code into a number and a description, using Windows Sockets numbers where a
 * match is known. describe() looks at the error's category first, because equal numbers mean
 * different things in different categories, and otherwise keeps the error's own number and text.
 * The constructors delegate in a chain, from error code to pair to number and text, and the last
 * of them builds the message.
 */
#include "ftp/FtpSocketError.h"

#include <asio/error.hpp>
#include <cerrno>

namespace
{
// Windows Sockets numbers are 10000 plus the BSD number of the same failure; the descriptions are the usual ones.
struct SocketFailure {
    int posixNumber;
    int windowsNumber;
    const char* description;
};

// Searched by posixNumber, and the first match wins, so a second row for the same errno value
// would have no effect. windowsNumber may repeat, as 10054 does, so the table cannot be read
// backwards.
constexpr SocketFailure socketFailures[] = {
    { EINTR, 10004, "Interrupted system call." },
    { EBADF, 10009, "Bad file number." },
    { EACCES, 10013, "Access denied." },
    { EFAULT, 10014, "Buffer fault." },
    { EINVAL, 10022, "Invalid argument." },
    { EMFILE, 10024, "Too many open files." },
    { EWOULDBLOCK, 10035, "Operation would block." },
    { EINPROGRESS, 10036, "Operation now in progress." },
    { EALREADY, 10037, "Operation already in progress." },
    { ENOTSOCK, 10038, "Socket operation on non-socket." },
    { EDESTADDRREQ, 10039, "Destination address required." },
    { EMSGSIZE, 10040, "Message too long." },
    { EPROTOTYPE, 10041, "Protocol wrong type for socket." },
    { ENOPROTOOPT, 10042, "Bad protocol option." },
    { EPROTONOSUPPORT, 10043, "Protocol not supported." },
    { ESOCKTNOSUPPORT, 10044, "Socket type not supported." },
    { EOPNOTSUPP, 10045, "Operation not supported on socket." },
    { EPFNOSUPPORT, 10046, "Protocol family not supported." },
    { EAFNOSUPPORT, 10047, "Address family not supported by protocol family." },
    { EADDRINUSE, 10048, "Address already in use." },
    { EADDRNOTAVAIL, 10049, "Cannot assign requested address." },
    { ENETDOWN, 10050, "Network is down." },
    { ENETUNREACH, 10051, "Network is unreachable." },
    { ENETRESET, 10052, "Net dropped connection or reset." },
    { ECONNABORTED, 10053, "Software caused connection abort." },
    { ECONNRESET, 10054, "Connection reset by peer." },
    // A write to a connection the peer has dropped is reported as a reset by Windows Sockets.
    { EPIPE, 10054, "Connection reset by peer." },
    { ENOBUFS, 10055, "No buffer space available." },
    { EISCONN, 10056, "Socket is already connected." },
    { ENOTCONN, 10057, "Socket is not connected." },
    { ESHUTDOWN, 10058, "Cannot send or receive after socket is closed." },
    { ETOOMANYREFS, 10059, "Too many references, cannot splice." },
    { ETIMEDOUT, 10060, "Connection timed out." },
    { ECONNREFUSED, 10061, "Connection refused." },
    { ELOOP, 10062, "Too many levels of symbolic links." },
    { ENAMETOOLONG, 10063, "File name too long." },
    { EHOSTDOWN, 10064, "Host is down." },
    { EHOSTUNREACH, 10065, "No route to host." },
};
} // namespace

// The description is filled in last, so a "%1" inside it stays as text. 10061 with "Connection
// refused." gives "Socket Error # 10061", a line break and that description.
FtpSocketError::FtpSocketError(int number, const QString& description)
    : AppError(QStringLiteral("Socket Error # %1\n%2").arg(number).arg(description))
    , m_number(number)
{
}

// Lets a single call of describe() supply both the number and the text.
FtpSocketError::FtpSocketError(const std::pair<int, QString>& described)
    : FtpSocketError(described.first, described.second)
{
}

// describe() runs before AppError is constructed, so it must work from `error` alone and not from
// the object's state.
FtpSocketError::FtpSocketError(const std::error_code& error)
    : FtpSocketError(describe(error))
{
}

std::pair<int, QString> FtpSocketError::describe(const std::error_code& error)
{
    const auto& category = error.category();
    if (category == asio::error::get_netdb_category()) {
        switch (error.value()) {
        case asio::error::host_not_found:
            return { 11001, QStringLiteral("Host not found.") };
        case asio::error::host_not_found_try_again:
            return { 11002, QStringLiteral("Non-authoritative answer: Host not found.") };
        case asio::error::no_recovery:
            return { 11003, QStringLiteral("Non-recoverable error.") };
        case asio::error::no_data:
            return { 11004, QStringLiteral("Valid name, no data record of requested type.") };
        default:
            // Leaves only the switch; the else branches are passed over too, so the error goes to
            // the fallback at the end without a search of the table.
            break;
        }
    } else if (category == asio::error::get_addrinfo_category()) {
        if (error.value() == asio::error::service_not_found)
            return { 10109, QStringLiteral("Class type not found.") };
        if (error.value() == asio::error::socket_type_not_supported)
            return { 10044, QStringLiteral("Socket type not supported.") };
    } else if (category == asio::system_category() || category == std::system_category()
        || category == std::generic_category()) {
        // ECONNREFUSED, which is 111 on Linux, becomes 10061 here.
        for (const auto& failure : socketFailures)
            if (failure.posixNumber == error.value())
                return { failure.windowsNumber, QString::fromLatin1(failure.description) };
    }
    // The number is the error's own here and need not be a Windows Sockets one: asio's end-of-file
    // error comes out as 2 with the library's text.
    return { error.value(), QString::fromStdString(error.message()) };
}
