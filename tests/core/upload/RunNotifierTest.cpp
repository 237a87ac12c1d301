// Notifications against a local web service (tests/support/httpserver.py on 127.0.0.1): what arrives is what was
// sent, a failure of any kind is one line that names the service by scheme and host alone, and the caller is never
// held up beyond its deadline.
#include "upload/RunNotifier.h"
#include "LoopbackSocket.h"
#include "QtPrinters.h"
#include "ServerProcess.h"
#include "TestCertificate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// The web service of one test: its answer, and every request it got as recorded by the script.
class WebService
{
public:
    struct Options {
        int status = 200;
        bool silent = false; // reads each request, never answers
        const TestCertificate* certificate = nullptr; // HTTPS with this certificate
    };

    WebService(const QString& folder, const Options& options)
        : m_record(folder + QStringLiteral("/requests.jsonl"))
    {
        std::vector<std::string> argv { "/usr/bin/python3", TEST_SUPPORT_DIR "/httpserver.py", "--record",
            m_record.toStdString(), "--status", std::to_string(options.status) };
        if (options.silent)
            argv.push_back("--silent");
        if (options.certificate) {
            const auto [cert, key] = options.certificate->writePem(folder);
            argv.insert(argv.end(), { "--certfile", cert.toStdString(), "--keyfile", key.toStdString() });
        }
        m_process = std::make_unique<ServerProcess>(argv);
    }

    quint16 port() const { return m_process->port(); }

    std::vector<QJsonObject> requests() const
    {
        std::vector<QJsonObject> found;
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                found.push_back(QJsonDocument::fromJson(line).object());
        return found;
    }

private:
    QString m_record;
    std::unique_ptr<ServerProcess> m_process;
};

// A secret in each place a web service may take one; none of them may show in any text.
QUrl secretUrl(quint16 port, const char* scheme = "http")
{
    return QUrl(QStringLiteral("%1://hook-user:secret-password@127.0.0.1:%2/secret-path/run?token=secret-query")
                    .arg(QLatin1String(scheme))
                    .arg(port));
}

void expectNoSecret(const QString& text)
{
    EXPECT_FALSE(text.contains(QStringLiteral("secret"), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("hook-user"))) << text.toStdString();
}

class RunNotifierTest : public testing::Test
{
protected:
    // The network module needs an application object; the tests of the core otherwise run without one.
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr)
            s_app = new QCoreApplication(s_argc, s_argv);
    }
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
    }

    QString folder() const { return m_dir.path(); }

    QTemporaryDir m_dir;

private:
    static inline int s_argc = 1;
    static inline char s_name[] = "core_tests";
    static inline char* s_argv[] = { s_name, nullptr };
    static inline QCoreApplication* s_app = nullptr;
};

TEST_F(RunNotifierTest, report_arrivesAsSentWithItsContentType)
{
    WebService service(folder(), {});
    const QByteArray body
        = QStringLiteral("{\n    \"outcome\": \"sent\",\n    \"text\": \"Успешно выгружено!!!\"\n}\n").toUtf8();
    RunNotifier notifier(secretUrl(service.port()));
    notifier.start(body);
    EXPECT_EQ(notifier.finish(QDeadlineTimer(10s)), std::nullopt);

    const std::vector<QJsonObject> requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const QJsonObject request = requests.front();
    EXPECT_EQ(request["method"].toString(), QStringLiteral("POST"));
    // The whole address is used, only never shown.
    EXPECT_EQ(request["target"].toString(), QStringLiteral("/secret-path/run?token=secret-query"));
    const QJsonObject headers = request["headers"].toObject();
    EXPECT_EQ(headers["content-type"].toString(), QStringLiteral("application/json"));
    EXPECT_EQ(headers["content-length"].toString(), QString::number(body.size()));
    EXPECT_EQ(QByteArray::fromHex(request["body"].toString().toLatin1()), body);
}

TEST_F(RunNotifierTest, ping_isAnEmptyPostWithoutContentType)
{
    WebService service(folder(), {});
    RunNotifier notifier(secretUrl(service.port()));
    notifier.startPing();
    EXPECT_EQ(notifier.finish(QDeadlineTimer(10s)), std::nullopt);

    const std::vector<QJsonObject> requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front()["method"].toString(), QStringLiteral("POST"));
    const QJsonObject headers = requests.front()["headers"].toObject();
    EXPECT_EQ(headers["content-length"].toString(), QStringLiteral("0"));
    EXPECT_FALSE(headers.contains(QStringLiteral("content-type")));
    EXPECT_TRUE(requests.front()["body"].toString().isEmpty());
}

// The run goes on at once, however long the service takes; at the run's end the wait ends at the deadline, and the
// request with it.
TEST_F(RunNotifierTest, startReturnsAtOnce_andFinishEndsAtTheDeadline)
{
    WebService service(folder(), { .silent = true });
    RunNotifier notifier(secretUrl(service.port()));
    QElapsedTimer clock;
    clock.start();
    notifier.start("{}");
    EXPECT_LT(clock.elapsed(), 200);
    EXPECT_FALSE(notifier.isFinished());

    clock.restart();
    const std::optional<QString> failure = notifier.finish(QDeadlineTimer(300ms));
    EXPECT_LT(clock.elapsed(), 2000);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(
        *failure, QStringLiteral("Уведомление на http://127.0.0.1 не доставлено: ответ не получен до конца выгрузки."));
    EXPECT_TRUE(notifier.isFinished());
}

// A notifier that goes while its request waits for an answer does not wait for it.
TEST_F(RunNotifierTest, destroyedWhileWaiting_endsPromptly)
{
    WebService service(folder(), { .silent = true });
    QElapsedTimer clock;
    {
        auto notifier = std::make_unique<RunNotifier>(secretUrl(service.port()));
        notifier->start("{}");
        // Until the service has the request, so that the notifier is surely waiting for the answer.
        for (int i = 0; i < 200 && service.requests().empty(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(service.requests().size(), 1u);
        clock.start();
    }
    EXPECT_LT(clock.elapsed(), 2000);
}

struct FailureCase {
    const char* name;
    enum class Service { None, Silent, Status } service;
    int status;
    const char* reason; // the text after "не доставлено: "
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunNotifierFailureTest : public RunNotifierTest, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(RunNotifierFailureTest, isOneLineWithoutTheSecret)
{
    const FailureCase& c = GetParam();
    std::unique_ptr<WebService> service;
    quint16 port = 0;
    if (c.service == FailureCase::Service::None) {
        // A port that was free a moment ago: nothing listens there now.
        std::uint16_t freePort = 0;
        loopback::close(loopback::listen(freePort));
        port = freePort;
    } else {
        service = std::make_unique<WebService>(
            folder(), WebService::Options { .status = c.status, .silent = c.service == FailureCase::Service::Silent });
        port = service->port();
    }
    RunNotifier notifier(secretUrl(port));
    notifier.setTimeoutForTests(400ms);
    QElapsedTimer clock;
    clock.start();
    notifier.start("{\"outcome\": \"failed\"}");
    const std::optional<QString> failure = notifier.finish(QDeadlineTimer(20s));
    // The time-out, not the caller's deadline, ended it.
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(
        *failure, QStringLiteral("Уведомление на http://127.0.0.1 не доставлено: ") + QString::fromUtf8(c.reason));
    EXPECT_FALSE(failure->contains(u'\n'));
    expectNoSecret(*failure);
}

INSTANTIATE_TEST_SUITE_P(RunNotifier, RunNotifierFailureTest,
    testing::Values(FailureCase { "refused", FailureCase::Service::None, 0, "сервер отказал в соединении." },
        FailureCase { "neverAnswers", FailureCase::Service::Silent, 0, "сервер не ответил за 400 мс." },
        FailureCase { "notFound", FailureCase::Service::Status, 404, "сервер ответил кодом HTTP 404." },
        FailureCase { "unauthorized", FailureCase::Service::Status, 401, "сервер ответил кодом HTTP 401." },
        FailureCase { "serverError", FailureCase::Service::Status, 503, "сервер ответил кодом HTTP 503." },
        FailureCase { "redirect", FailureCase::Service::Status, 302,
            "сервер ответил кодом HTTP 302 (перенаправление не выполняется)." }),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(RunNotifierTest, acceptedStatuses_areEveryTwoHundred)
{
    for (const int status : { 200, 201, 202, 204 }) {
        QTemporaryDir dir;
        WebService service(dir.path(), { .status = status });
        RunNotifier notifier(secretUrl(service.port()));
        notifier.start("{}");
        EXPECT_EQ(notifier.finish(QDeadlineTimer(10s)), std::nullopt) << status;
    }
}

// HTTPS: a certificate for 127.0.0.1 from an authority of the test's own. Trusted once the test adds that
// authority; the system's store alone does not know it, and a certificate for another host fails either way.
struct TlsCase {
    const char* name;
    bool trustAuthority;
    bool certificateForThisHost;
    bool delivered;
};

void PrintTo(const TlsCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunNotifierTlsTest : public RunNotifierTest, public testing::WithParamInterface<TlsCase>
{
};

TEST_P(RunNotifierTlsTest, certificateIsChecked)
{
    const TlsCase& c = GetParam();
    TestCertificate::Options authorityOptions;
    authorityOptions.commonName = QStringLiteral("Test notification authority");
    authorityOptions.authority = true;
    const TestCertificate authority(authorityOptions);
    TestCertificate::Options serverOptions;
    if (!c.certificateForThisHost) {
        serverOptions.commonName = QStringLiteral("hooks.example.org");
        serverOptions.ipAddresses = { QStringLiteral("192.0.2.1") };
    }
    const TestCertificate server(serverOptions, &authority);
    WebService service(folder(), { .certificate = &server });

    RunNotifier notifier(secretUrl(service.port(), "https"));
    if (c.trustAuthority)
        notifier.addAuthorityForTests(authority.certificatePem());
    notifier.start("{\"outcome\": \"sent\"}");
    const std::optional<QString> failure = notifier.finish(QDeadlineTimer(10s));
    if (c.delivered) {
        EXPECT_EQ(failure, std::nullopt);
        ASSERT_EQ(service.requests().size(), 1u);
        EXPECT_EQ(
            service.requests().front()["target"].toString(), QStringLiteral("/secret-path/run?token=secret-query"));
        return;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->startsWith(
        QStringLiteral("Уведомление на https://127.0.0.1 не доставлено: сертификат сервера не подтверждён")))
        << failure->toStdString();
    expectNoSecret(*failure);
    EXPECT_TRUE(service.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(RunNotifier, RunNotifierTlsTest,
    testing::Values(TlsCase { "trustedAuthority", true, true, true },
        TlsCase { "unknownAuthority", false, true, false }, TlsCase { "otherHostsCertificate", true, false, false }),
    [](const testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

TEST_F(RunNotifierTest, addressOtherThanHttp_failsAtOnceWithoutTheSecret)
{
    for (const char* address :
        { "ftp://user:secret@127.0.0.1/secret-path", "127.0.0.1/secret-path?token=secret", "https:///secret-path" }) {
        RunNotifier notifier { QUrl(QString::fromLatin1(address)) };
        notifier.start("{}");
        EXPECT_TRUE(notifier.isFinished()) << address;
        const std::optional<QString> failure = notifier.finish(QDeadlineTimer(0));
        ASSERT_TRUE(failure.has_value()) << address;
        EXPECT_TRUE(failure->endsWith(QStringLiteral("адрес должен начинаться с http:// или https://.")))
            << failure->toStdString();
        expectNoSecret(*failure);
    }
}

TEST(RunNotifierShownUrl, keepsSchemeAndHostOnly)
{
    const std::pair<const char*, const char*> cases[] {
        { "https://user:secret@Hooks.Example.org:8443/secret/path?token=secret#secret", "https://hooks.example.org" },
        { "HTTP://127.0.0.1:8080/secret", "http://127.0.0.1" },
        { "http://[::1]:8080/secret", "http://[::1]" },
        { "http://[2001:DB8::10]/secret", "http://[2001:db8::10]" },
        { "not an address", "(адрес не распознан)" },
        { "/secret/path", "(адрес не распознан)" },
    };
    for (const auto& [address, shown] : cases)
        EXPECT_EQ(RunNotifier::shownUrl(QUrl(QString::fromLatin1(address))), QString::fromUtf8(shown)) << address;
}

TEST(RunNotifierUnstarted, finish_givesNothingAtOnce)
{
    RunNotifier notifier(QUrl(QStringLiteral("http://127.0.0.1:9/")));
    EXPECT_EQ(notifier.finish(QDeadlineTimer(0)), std::nullopt);
}

} // namespace
