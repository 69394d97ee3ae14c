#include "KeyFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TemporaryDirectory.h"

namespace {

class KeyFileTest : public testing::Test {
protected:
    static int mode(const std::string& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mode & 0777;
    }

    TemporaryDirectory m_directory;
    KeyFile m_sut;
};

const KeyFile::Bytes g_content{'a', 'b'};

}  // namespace

TEST_F(KeyFileTest, KeyThatWasWrittenAndReadSignsAlike) {
    ASSERT_TRUE(m_sut.generate());
    ASSERT_EQ("", m_sut.writePrivate(m_directory.path("k.key")));
    KeyFile read;
    ASSERT_EQ("", read.read(m_directory.path("k.key")));
    EXPECT_EQ(64u, m_sut.sign(g_content).size());
    EXPECT_EQ(m_sut.sign(g_content), read.sign(g_content));
    EXPECT_EQ(m_sut.publicKey(), read.publicKey());
}

TEST_F(KeyFileTest, EachKeyIsAnother) {
    KeyFile other;
    ASSERT_TRUE(m_sut.generate());
    ASSERT_TRUE(other.generate());
    EXPECT_NE(m_sut.publicKey(), other.publicKey());
}

TEST_F(KeyFileTest, PrivateKeyIsForItsOwnerAlone) {
    ASSERT_TRUE(m_sut.generate());
    ASSERT_EQ("", m_sut.writePrivate(m_directory.path("k.key")));
    EXPECT_EQ(0600, mode(m_directory.path("k.key")));
}

TEST_F(KeyFileTest, PrivateKeyReplacesNoFile) {
    ASSERT_TRUE(m_sut.generate());
    m_directory.write("k.key", "old");
    EXPECT_EQ(m_directory.path("k.key") + ": File exists", m_sut.writePrivate(m_directory.path("k.key")));
    EXPECT_EQ("old", m_directory.read("k.key"));
}

TEST_F(KeyFileTest, PublicKeyFileHoldsNoPrivateKey) {
    ASSERT_TRUE(m_sut.generate());
    ASSERT_EQ("", m_sut.writePublic(m_directory.path("k.pem")));
    EXPECT_EQ(0u, m_directory.read("k.pem").find("-----BEGIN PUBLIC KEY-----\n"));
    EXPECT_EQ(m_directory.path("k.pem") + " holds no private key that can be read without a passphrase",
              m_sut.read(m_directory.path("k.pem")));
}

TEST_F(KeyFileTest, MissingKeyIsNamedWithTheSystemsReason) {
    EXPECT_EQ("/nonexistent/k.key: No such file or directory", m_sut.read("/nonexistent/k.key"));
}

TEST_F(KeyFileTest, KeyOfAnotherKindIsRefused) {
    m_directory.write("k.key",
                      "-----BEGIN PRIVATE KEY-----\n"
                      "MC4CAQAwBQYDK2VuBCIEIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n"
                      "-----END PRIVATE KEY-----\n");
    EXPECT_EQ(m_directory.path("k.key") + " holds a key of another kind; mfctl keygen makes an Ed25519 key",
              m_sut.read(m_directory.path("k.key")));
}
