#include "upload/RunNotifier.h"

#include "BuildConfig.h"
#include "base/PrintableText.h"
#include "upload/RunTexts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

// Written by the request's thread before it ends, read by the caller after QThread::wait() has seen it end.
struct RunNotifier::Result {
    std::optional<QString> failure;
};

namespace
{
struct Request {
    QUrl url;
    QByteArray body;
    bool json = false;
    std::chrono::milliseconds timeout { 0 };
    // Counted from the post, not from the thread's start: a caller that waits as long as the time-out from then on
    // stops waiting after it, and the request is told as unanswered within its time, not as cut short.
    QDeadlineTimer expiry;
    QByteArray extraAuthorities;
};

QString failureText(const QUrl& url, const QString& reason)
{
    return RunTexts::notificationFailedText(RunNotifier::shownUrl(url), reason);
}

// Qt's words for a failure, unless they could give the address away ("Error transferring https://...?token=..."):
// only the scheme and host may be shown.
QString safeLibraryText(const QString& text, const QUrl& url)
{
    const QString pieces[] { QStringLiteral("://"), url.userInfo(), url.path(), url.query(), url.fragment() };
    for (const QString& piece : pieces)
        if (piece.size() > 1 && text.contains(piece, Qt::CaseInsensitive))
            return QString();
    return printableText(text).simplified();
}

// What the reply's end means, in the operator's words; nothing when the service took the notification.
std::optional<QString> replyFailure(
    QNetworkReply& reply, const Request& request, bool timedOut, bool cancelled, const QList<QSslError>& sslErrors)
{
    if (cancelled)
        return RunTexts::notificationCancelledReason();
    if (timedOut)
        return RunTexts::notificationTimedOutReason(request.timeout);
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code >= 200 && code < 300)
            return std::nullopt;
        if (code >= 300 && code < 400)
            return RunTexts::notificationRedirectReason(code);
        return RunTexts::notificationStatusReason(code);
    }
    if (!sslErrors.isEmpty())
        return RunTexts::notificationCertificateReason(safeLibraryText(sslErrors.first().errorString(), request.url));
    // The common failures have words of their own; for the others Qt's words, where they give nothing away.
    return RunTexts::notificationNetworkReason(int(reply.error()), safeLibraryText(reply.errorString(), request.url));
}

// The request's whole life, on the thread that runs it: its own manager and event loop, so that the caller's events
// play no part. It ends at the answer, at the time-out, or soon after the caller asks the thread to stop.
std::optional<QString> send(const Request& request)
{
    if (request.url.scheme() == QLatin1String("https") && !QSslSocket::supportsSsl())
        return RunTexts::notificationNoHttpsReason();
    QNetworkAccessManager manager;
    QNetworkRequest http(request.url);
    // A redirect could carry the report to another host, or over plain HTTP.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    http.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral(BUILD_APP_TITLE "/" BUILD_APP_VERSION));
    if (request.json)
        http.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    else
        http.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    if (request.url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        if (!request.extraAuthorities.isEmpty())
            tls.addCaCertificates(QSslCertificate::fromData(request.extraAuthorities, QSsl::Pem));
        http.setSslConfiguration(tls);
    }
    // A POST without a body goes as a custom request: post() would add a form content type (and warn) for it.
    QNetworkReply* reply
        = request.json ? manager.post(http, request.body) : manager.sendCustomRequest(http, QByteArrayLiteral("POST"));
    bool timedOut = false;
    bool cancelled = false;
    QList<QSslError> sslErrors;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(
        reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) { sslErrors = errors; });
    QTimer limit;
    limit.setSingleShot(true);
    // A coarse timer may fire 5 % early: "no answer within 10 s" after 9.5 s.
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (QThread::currentThread()->isInterruptionRequested()) {
            (request.expiry.hasExpired() ? timedOut : cancelled) = true;
            reply->abort();
        }
    });
    limit.start(std::chrono::ceil<std::chrono::milliseconds>(request.expiry.remainingTimeAsDuration()));
    watch.start(std::chrono::milliseconds(50));
    if (!reply->isFinished())
        loop.exec();
    const std::optional<QString> reason = replyFailure(*reply, request, timedOut, cancelled, sslErrors);
    delete reply;
    return reason;
}
} // namespace

RunNotifier::RunNotifier(QUrl url)
    : m_url(std::move(url))
{
}

RunNotifier::~RunNotifier()
{
    if (m_thread) {
        m_thread->requestInterruption();
        m_thread->wait();
    }
}

QString RunNotifier::shownUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return RunTexts::unrecognisedAddressText();
    QUrl shown;
    shown.setScheme(url.scheme().toLower());
    shown.setHost(url.host());
    return printableText(shown.toString());
}

void RunNotifier::start(const QByteArray& json)
{
    post(json, true);
}

void RunNotifier::startPing()
{
    post(QByteArray(), false);
}

void RunNotifier::post(const QByteArray& body, bool json)
{
    if (m_started)
        return;
    m_started = true;
    m_result = std::make_unique<Result>();
    const QString scheme = m_url.scheme();
    if (!m_url.isValid() || m_url.host().isEmpty()
        || (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0
            && scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)) {
        m_result->failure = failureText(m_url, RunTexts::notificationSchemeReason());
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        m_result->failure = failureText(m_url, RunTexts::notificationNoEventLoopReason());
        return;
    }
    QUrl url = m_url;
    url.setScheme(scheme.toLower());
    const Request request { url, body, json, m_timeout, QDeadlineTimer(m_timeout), m_extraAuthorities };
    Result* result = m_result.get();
    m_thread.reset(QThread::create([request, result] {
        if (const std::optional<QString> reason = send(request))
            result->failure = failureText(request.url, *reason);
    }));
    m_thread->start();
}

bool RunNotifier::isFinished() const
{
    return !m_thread || m_thread->isFinished();
}

std::optional<QString> RunNotifier::finish(QDeadlineTimer deadline)
{
    if (!m_started)
        return std::nullopt;
    if (m_thread && !m_thread->wait(deadline)) {
        m_thread->requestInterruption();
        m_thread->wait();
    }
    return m_result->failure;
}
