#include "Redaction.h"

#include <gtest/gtest.h>

using Json = nlohmann::json;

TEST(Redaction, NamesThatLookSecret) {
    for (const char* pName :
         {"password", "PASSWORD", "userPassword", "api_key", "apiKey", "API-KEY", "access.token", "pin",
          "DOOR.PIN", "private_key", "psk", "client_secret", "Authorization"})
        EXPECT_TRUE(Redaction::isSecret(pName)) << pName;
    for (const char* pName : {"percent", "spin", "monkey", "keys", "text", "pinned", "author", "", "PING"})
        EXPECT_FALSE(Redaction::isSecret(pName)) << pName;
}

TEST(Redaction, ValuesOfParametersGo) {
    EXPECT_EQ("LOCK.OPEN ( pin=***, by=anna)", Redaction::text("LOCK.OPEN ( pin=1234, by=anna)"));
    EXPECT_EQ("token=***", Redaction::text("token=\"a b \\\" c\""));
    EXPECT_EQ("<driver password=*** id=\"A\"/>", Redaction::text("<driver password=\"x y\" id=\"A\"/>"));
    EXPECT_EQ("{\"password\": ***, \"a\": 1}", Redaction::text("{\"password\": \"x\", \"a\": 1}"));
    EXPECT_EQ("Authorization: ***\nnext", Redaction::text("Authorization: Bearer abc def\nnext"));
    EXPECT_EQ("a=1 b:2 12:15:16", Redaction::text("a=1 b:2 12:15:16"));
    EXPECT_EQ("password=", Redaction::text("password="));
}

TEST(Redaction, KeysGoWhole) {
    EXPECT_EQ("a\n[key left out]\nb",
              Redaction::text("a\n-----BEGIN PRIVATE KEY-----\nMC4CAQ\n-----END PRIVATE KEY-----\nb"));
    EXPECT_EQ("a [key left out]", Redaction::text("a -----BEGIN PRIVATE KEY-----\nMC4CAQ, cut short"));
}

TEST(Redaction, PasswordsInAddressesGo) {
    EXPECT_EQ("mqtt://***@host:1883/x and http://localhost/a@b",
              Redaction::text("mqtt://anna:secret@host:1883/x and http://localhost/a@b"));
}

TEST(Redaction, OptionsOfACommandLineGo) {
    EXPECT_EQ((std::vector<std::string>{"prog", "--token", "***", "--password=***", "--config", "w.xml"}),
              Redaction::command({"prog", "--token", "abc", "--password=abc", "--config", "w.xml"}));
}

TEST(Redaction, JsonIsRedactedByItsMembers) {
    EXPECT_EQ(Json::parse(R"({"values":[{"key":"SYS.LOAD","value":1,"text":"1"},
                                        {"key":"DOOR.PIN","value":"***","text":"***","type":"string"}],
                              "parameters":[["percent","40"],["pin","***"]],
                              "lines":[{"text":"sent pin=***"}],"password":"***"})"),
              Redaction::json(Json::parse(
                  R"({"values":[{"key":"SYS.LOAD","value":1,"text":"1"},
                                {"key":"DOOR.PIN","value":1234,"text":"1234","type":"string"}],
                      "parameters":[["percent","40"],["pin","1234"]],
                      "lines":[{"text":"sent pin=1234"}],"password":{"a":1}})")));
}
