#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QThread;

// Tells a web service about a run by one HTTP(S) POST: the run's report as JSON at its end, or an empty body as a
// ping at its start. The certificate of an https:// address must verify against the system's trusted certificates
// for the host name, as any browser checks it.
//
// A notification never holds up the upload: start() returns at once and the request runs in a thread of its own, with
// an event loop of its own, so it proceeds whatever the caller does meanwhile (a run that blocks, a pause before a
// retry). finish() takes its result, waiting for it no later than the caller's deadline. Delivered: an answer with a
// 2xx status. Anything else is a failure whose one-line text goes to the log and standard error: no connection
// (refused, no such host), no answer within timeout, a certificate not trusted, an HTTP status of 300 or more (a
// redirect is not followed, as it could carry the body elsewhere).
//
// The address may hold a secret (a token in the path, the query or the user-info): every text names it by shownUrl()
// alone, scheme and host, and nothing here writes the address anywhere.
//
// Needs a QCoreApplication (or QApplication) to exist while it sends.
class RunNotifier
{
public:
    static constexpr std::chrono::milliseconds timeout { 10000 };

    explicit RunNotifier(QUrl url);
    // Ends a request still going, without waiting for its answer.
    ~RunNotifier();
    RunNotifier(const RunNotifier&) = delete;
    RunNotifier& operator=(const RunNotifier&) = delete;

    // Posts `json` with Content-Type: application/json. A notifier sends one request: only its first start counts.
    void start(const QByteArray& json);
    // Posts an empty body, with no content type.
    void startPing();

    // Whether the answer is in (or the request failed), so that finish() would not wait.
    bool isFinished() const;
    // The result once it is in, at the deadline at the latest: nothing when delivered, else the failure's text. A
    // request still going at the deadline is ended and counts as unanswered. Without a start, nothing.
    std::optional<QString> finish(QDeadlineTimer deadline = QDeadlineTimer(timeout));

    // "https://hooks.example.org": the scheme and host of an address, and nothing that could be a secret.
    static QString shownUrl(const QUrl& url);

    // For tests only, which no option, setting or environment variable reaches: a shorter time-out, and a
    // certificate authority (PEM) trusted besides the system's.
    void setTimeoutForTests(std::chrono::milliseconds time) { m_timeout = time; }
    void addAuthorityForTests(const QByteArray& pem) { m_extraAuthorities += pem; }

private:
    struct Result;
    void post(const QByteArray& body, bool json);

    QUrl m_url;
    std::chrono::milliseconds m_timeout = timeout;
    QByteArray m_extraAuthorities;
    bool m_started = false;
    std::unique_ptr<Result> m_result;
    std::unique_ptr<QThread> m_thread;
};
