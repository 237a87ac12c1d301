/*
 * Turns error codes from the system, the resolver or the C library into a Windows Sockets number
 * with a description. The constructor for an error code runs describe(), which chooses the number
 * by the error's category, and hands the result through the pair constructor to the one that
 * builds the message. That stored number is also what recovery() decides on, so a changed mapping
 * in describe() can change whether a failure counts as temporary.
 */
#include "ftp/errors/FtpSocketError.h"

#include "ftp/errors/SocketErrorNumber.h"

#include <asio/error.hpp>
#include <system_error>
#include <utility>

namespace
{
// The descriptions are the usual ones of Windows Sockets.
struct SocketFailure {
    int windowsNumber;
    const char* description;
};

// Searched from front to back by number, so the order carries no meaning. The texts are read as
// Latin-1.
constexpr SocketFailure socketFailures[] = {
    { 10004, "Interrupted system call." },
    { 10009, "Bad file number." },
    { 10013, "Access denied." },
    { 10014, "Buffer fault." },
    { 10022, "Invalid argument." },
    { 10024, "Too many open files." },
    { 10035, "Operation would block." },
    { 10036, "Operation now in progress." },
    { 10037, "Operation already in progress." },
    { 10038, "Socket operation on non-socket." },
    { 10039, "Destination address required." },
    { 10040, "Message too long." },
    { 10041, "Protocol wrong type for socket." },
    { 10042, "Bad protocol option." },
    { 10043, "Protocol not supported." },
    { 10044, "Socket type not supported." },
    { 10045, "Operation not supported on socket." },
    { 10046, "Protocol family not supported." },
    { 10047, "Address family not supported by protocol family." },
    { 10048, "Address already in use." },
    { 10049, "Cannot assign requested address." },
    { 10050, "Network is down." },
    { 10051, "Network is unreachable." },
    { 10052, "Net dropped connection or reset." },
    { 10053, "Software caused connection abort." },
    { 10054, "Connection reset by peer." },
    { 10055, "No buffer space available." },
    { 10056, "Socket is already connected." },
    { 10057, "Socket is not connected." },
    { 10058, "Cannot send or receive after socket is closed." },
    { 10059, "Too many references, cannot splice." },
    { 10060, "Connection timed out." },
    { 10061, "Connection refused." },
    { 10062, "Too many levels of symbolic links." },
    { 10063, "File name too long." },
    { 10064, "Host is down." },
    { 10065, "No route to host." },
};
// The Windows Sockets number of a failure the C library names (std::errc).
int genericSocketNumber(const std::error_code& error)
{
    // Each number here needs an entry in socketFailures; without one, describe() would fall back
    // to the error's own number and text. A broken pipe shares 10054 with a reset connection.
    static constexpr std::pair<std::errc, int> numbers[] = {
        { std::errc::interrupted, 10004 },
        { std::errc::address_in_use, 10048 },
        { std::errc::address_not_available, 10049 },
        { std::errc::network_down, 10050 },
        { std::errc::network_unreachable, 10051 },
        { std::errc::network_reset, 10052 },
        { std::errc::connection_aborted, 10053 },
        { std::errc::connection_reset, 10054 },
        { std::errc::broken_pipe, 10054 },
        { std::errc::not_connected, 10057 },
        { std::errc::timed_out, 10060 },
        { std::errc::connection_refused, 10061 },
        { std::errc::host_unreachable, 10065 },
    };
    for (const auto& [condition, number] : numbers)
        if (error == condition)
            return number;
    // Reached by conditions the list does not name. On Windows a small C library number such as 13
    // lies outside the socket range and gives 0, which matches no description.
    return windowsSocketNumber(error.value());
}
} // namespace

// 10061 with "Connection refused." gives "Socket Error # 10061", a line break and that text. The
// description is filled in last, so a "%1" inside it stays as it is.
FtpSocketError::FtpSocketError(int number, const QString& description)
    : FtpError(QStringLiteral("Socket Error # %1\n%2").arg(number).arg(description))
    , m_number(number)
{
}

// Lets the error code constructor call describe() once and still pass on both halves of its
// result.
FtpSocketError::FtpSocketError(const std::pair<int, QString>& described)
    : FtpSocketError(described.first, described.second)
{
}

FtpSocketError::FtpSocketError(const std::error_code& error)
    : FtpSocketError(describe(error))
{
}

std::pair<int, QString> FtpSocketError::describe(const std::error_code& error)
{
    // The category has to be looked at before the value, since the same value can mean different
    // things in different categories.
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
        // On Windows this category is the system one, so a refused connection (10061) also enters
        // this switch; it leaves here and finds its text in the table below.
        default:
            break;
        }
    } else if (category == asio::error::get_addrinfo_category()) {
        if (error.value() == asio::error::service_not_found)
            return { 10109, QStringLiteral("Class type not found.") };
        if (error.value() == asio::error::socket_type_not_supported)
            return { 10044, QStringLiteral("Socket type not supported.") };
    }
    // Not an else: on Windows the resolver's errors are system errors too, of which only four were handled above.
    if (category == asio::system_category() || category == std::system_category()
        || category == std::generic_category()) {
        // A generic code carries the C library's number, which is the system's own on Linux but not on Windows.
        const int number
            = category == std::generic_category() ? genericSocketNumber(error) : windowsSocketNumber(error.value());
        // A number of 0 or one missing from the table ends the loop without a match and leads to
        // the fallback.
        for (const auto& failure : socketFailures)
            if (failure.windowsNumber == number)
                return { number, QString::fromLatin1(failure.description) };
    }
    return { error.value(), QString::fromStdString(error.message()) };
}

FtpError::Recovery FtpSocketError::recovery() const
{
    // These are Windows Sockets numbers on each platform, because describe() has already
    // translated the system's own. An error that kept its own number normally lands in the default
    // and counts as permanent.
    switch (m_number) {
    case 10050: // network down
    case 10051: // network unreachable
    case 10052: // dropped on reset
    case 10053: // aborted
    case 10054: // reset
    case 10060: // timed out
    case 10061: // refused
    case 10064: // host down
    case 10065: // no route to host
        return Recovery::Temporary;
    default:
        return Recovery::Permanent;
    }
}
