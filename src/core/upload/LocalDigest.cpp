/*
 * Hashes a local file, or its first bytes, and makes sure that the file did not change meanwhile.
 * A LocalDigest object does this on its own thread and publishes the result through m_ready; of()
 * does the same work on the caller's thread. Both go through digestOf(), which gives an empty
 * Outcome for every failure and for a stop.
 */
#include "upload/LocalDigest.h"

#include "base/LocalFiles.h"

#include <QFile>
#include <array>
#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace
{
// CRC-32 as XCRC gives it (the one of zip and Ethernet); OpenSSL has none.
class Crc32
{
public:
    Crc32()
    {
        // Each entry is the remainder of one byte after eight shifts, low bit first. For n = 128,
        // seven shifts bring c to 1 and the eighth gives 0xEDB88320.
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            m_table[n] = c;
        }
    }
    void add(const char* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            m_crc = m_table[(m_crc ^ quint8(data[i])) & 0xFF] ^ (m_crc >> 8);
    }
    QByteArray result() const
    {
        // The final inversion, then the highest byte first: 0xCBF43926 becomes CB F4 39 26. With
        // no data added, the result is four zero bytes.
        const quint32 value = m_crc ^ 0xFFFFFFFFu;
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char(value >> (24 - 8 * i));
        return bytes;
    }

private:
    std::array<quint32, 256> m_table {};
    quint32 m_crc = 0xFFFFFFFFu;
};

const EVP_MD* messageDigest(FtpHashAlgorithm algorithm)
{
    switch (algorithm) {
    case FtpHashAlgorithm::Sha256:
        return EVP_sha256();
    case FtpHashAlgorithm::Sha512:
        return EVP_sha512();
    case FtpHashAlgorithm::Sha1:
        return EVP_sha1();
    case FtpHashAlgorithm::Md5:
        return EVP_md5();
    case FtpHashAlgorithm::Crc32:
        break;
    }
    // Null tells digestOf() to use Crc32 instead of OpenSSL.
    return nullptr;
}

struct Outcome {
    std::optional<QByteArray> digest;
    std::optional<FileIdentity> identity;
};

Outcome digestOf(const QString& path, FtpHashAlgorithm algorithm, qint64 length, const std::atomic<bool>* stop)
{
    QFile file;
    if (LocalFiles::openRegularFile(file, path))
        return {};
    const std::optional<FileIdentity> before = FileIdentity::ofHandle(file.handle());
    if (!before)
        return {};
    // A negative length means the whole file as it was when opened. With 10 bytes in the file, 4
    // hashes the first four and 11 fails.
    const qint64 wanted = length < 0 ? before->size : length;
    if (wanted > before->size)
        return {};
    const EVP_MD* md = messageDigest(algorithm);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Crc32 crc;
    if (md && (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1))
        return {};
    std::vector<char> block(1024 * 1024);
    qint64 left = wanted;
    while (left > 0) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        const qint64 got = file.read(block.data(), std::min<qint64>(left, qint64(block.size())));
        // Zero counts as a failure too: the file ended before the wanted bytes were read.
        if (got <= 0)
            return {};
        if (md)
            EVP_DigestUpdate(context.get(), block.data(), std::size_t(got));
        else
            crc.add(block.data(), std::size_t(got));
        left -= got;
    }
    // Rewritten while it was read, the bytes are a mix of versions: no digest of any of them.
    const std::optional<FileIdentity> after = FileIdentity::ofHandle(file.handle());
    if (!after || !after->sameContentAs(*before))
        return {};
    Outcome outcome;
    outcome.identity = before;
    if (!md) {
        outcome.digest = crc.result();
        return outcome;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), value, &size) != 1)
        return {};
    outcome.digest = QByteArray(reinterpret_cast<const char*>(value), int(size));
    return outcome;
}
} // namespace

// The thread starts inside the initializer list, so every member run() touches must be declared
// before m_thread.
LocalDigest::LocalDigest(const QString& path, FtpHashAlgorithm algorithm, qint64 length)
    : m_thread([this, path, algorithm, length] { run(path, algorithm, length); })
{
}

LocalDigest::~LocalDigest()
{
    // The flag comes before join(), so the wait lasts for about one block of 1 MiB, not for the
    // rest of the file.
    m_stop = true;
    m_thread.join();
}

void LocalDigest::run(const QString& path, FtpHashAlgorithm algorithm, qint64 length)
{
    Outcome outcome = digestOf(path, algorithm, length, &m_stop);
    m_digest = std::move(outcome.digest);
    m_identity = outcome.identity;
    // Stored last, with release order: whoever sees true through an acquire load also sees both
    // results. It is set after a failure as well, with both empty.
    m_ready.store(true, std::memory_order_release);
}

std::optional<QByteArray> LocalDigest::of(const QString& path, FtpHashAlgorithm algorithm, qint64 length)
{
    return digestOf(path, algorithm, length, nullptr).digest;
}
