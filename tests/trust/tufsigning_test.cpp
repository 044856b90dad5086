// Canonical JSON, key ids, the three key types' signatures, key files and the metadata reader's
// refusals.
#include "testenv.h"
#include "testrepository.h"
#include "trust/tufmetadata.h"
#include "trust/tufsigning.h"
#include "util/sha256.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace tessaro;
using namespace tessaro::test;

namespace {

TEST(CanonicalJson, MatchesTheFormTufSigns)
{
    // Pairs of parsed input and the exact canonical text the signer must produce.
    const struct
    {
        const char *Json;
        const char *Canonical;
    } cases[] = {
        {R"({ "b": 1, "a": [true, false, null], "c": {"y": "x", "x": -5} })",
         R"({"a":[true,false,null],"b":1,"c":{"x":-5,"y":"x"}})"},
        // Only '"' and '\' are escaped; '/', control characters and non-ASCII stay as they are.
        {R"({"s": "q\" b\\ s/ t\t n\n \u00e9 \u0001"})", "{\"s\":\"q\\\" b\\\\ s/ t\t n\n \xc3\xa9 \x01\"}"},
        // Members sorted by code point: upper case before lower case before non-ASCII.
        {R"({"\u00e9": 1, "z": 2, "Z": 3, "a": 4, "": 5})", "{\"\":5,\"Z\":3,\"a\":4,\"z\":2,\"\xc3\xa9\":1}"},
        {R"([18446744073709551615, -9223372036854775808, 0])", "[18446744073709551615,-9223372036854775808,0]"},
        {R"({"e": {}, "f": []})", R"({"e":{},"f":[]})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CanonicalJson(nlohmann::json::parse(c.Json)), c.Canonical) << c.Json;

    // Any floating-point number is refused as Malformed, even 1.0 and 1e3, which have integral
    // values but parse as floats.
    for (const char *json : {"1.0", "[1e3]", R"({"a": 0.5})"}) {
        try {
            CanonicalJson(nlohmann::json::parse(json));
            ADD_FAILURE() << json << " accepted";
        } catch (const ETrustError &e) {
            EXPECT_EQ(int(e.Failure()), int(TTrustFailure::Malformed)) << json;
        }
    }
}

TEST(TufKeys, KeyIdIsTheDigestOfTheCanonicalPublicKey)
{
    // The key id is the SHA-256 hex of the canonical key text, with members sorted as keytype,
    // keyval, scheme.
    const nlohmann::json key
        = {{"keytype", "ed25519"},
           {"scheme", "ed25519"},
           {"keyval", {{"public", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"}}}};
    EXPECT_EQ(
        TufKeyId(key),
        Sha256Hex(
            R"({"keytype":"ed25519","keyval":{"public":"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},"scheme":"ed25519"})"));
}

TEST(TufKeys, Ed25519KnownAnswer)
{
    // RFC 8032, section 7.1, test 1: the empty message.
    const nlohmann::json key
        = {{"keytype", "ed25519"},
           {"scheme", "ed25519"},
           {"keyval", {{"public", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"}}}};
    const QByteArray sig
        = "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
          "b46bd25bf5f0595bbe24655141438e7a100b";
    // The signature verifies only for the empty message it was made for; a one-byte message fails.
    EXPECT_TRUE(VerifyTufSignature(key, "", sig));
    EXPECT_FALSE(VerifyTufSignature(key, "x", sig));
}

TEST(TufKeys, EachKeyTypeSignsAndRefusesWhatItDidNotSign)
{
    const struct
    {
        const char *Name;
        std::function<TTufSigningKey()> Make;
    } types[] = {
        {"ed25519",
         [] {
             return GenerateEd25519Key();
         }},
        {"ecdsa-sha2-nistp256",
         [] {
             return GenerateEcdsaP256Key();
         }},
        {"rsassa-pss-sha256",
         [] {
             return GenerateRsaPssKey(2048);
         }},
    };
    // A key of another type, used to check that a valid signature by a different key is refused.
    const TTufSigningKey other = GenerateEd25519Key();
    for (const auto &type : types) {
        SCOPED_TRACE(type.Name);
        const TTufSigningKey key = type.Make();
        // Each generator writes its scheme name into the public key.
        EXPECT_EQ(key.Public["scheme"], type.Name);
        const QByteArray data = "{\"_type\":\"targets\"}";
        const QByteArray sig = key.Sign(data);
        EXPECT_TRUE(VerifyTufSignature(key.Public, data, sig));
        EXPECT_TRUE(VerifyTufSignature(key.Public, data, sig.toUpper())); // hex in either case

        QByteArray flipped = sig;
        // Always changes the eleventh hex digit: a '0' becomes '1', anything else becomes '0'.
        flipped[10] = flipped[10] == '0' ? '1' : '0';
        EXPECT_FALSE(VerifyTufSignature(key.Public, data, flipped));
        // A change in the case of one letter of the data must make verification fail.
        EXPECT_FALSE(VerifyTufSignature(key.Public, "{\"_type\":\"targetS\"}", sig));
        EXPECT_FALSE(VerifyTufSignature(key.Public, data, other.Sign(data)));
        // Non-hex and empty signatures make VerifyTufSignature return false rather than throw.
        EXPECT_FALSE(VerifyTufSignature(key.Public, data, "not hex"));
        EXPECT_FALSE(VerifyTufSignature(key.Public, data, ""));
    }
}

TEST(TufKeys, OtherPublicKeyFormsAndTypes)
{
    // Some tools write a P-256 key as the hex of its point.
    const TTufSigningKey ecdsa = GenerateEcdsaP256Key();
    const QByteArray data = "signed";
    nlohmann::json hexForm = ecdsa.Public;
    {
        // The point is the last 65 bytes of the DER form of the PEM key.
        QByteArray pem = QByteArray::fromStdString(ecdsa.Public["keyval"]["public"].get<std::string>());
        pem.replace("-----BEGIN PUBLIC KEY-----", "").replace("-----END PUBLIC KEY-----", "").replace("\n", "");
        hexForm["keyval"]["public"] = QByteArray::fromBase64(pem).right(65).toHex().toStdString();
    }
    EXPECT_TRUE(VerifyTufSignature(hexForm, data, ecdsa.Sign(data)));

    // Unlike a bad signature, a key that cannot be used throws: an unknown type as Unsupported, a
    // damaged key as Malformed.
    nlohmann::json unknown = ecdsa.Public;
    unknown["keytype"] = "sm2";
    unknown["scheme"] = "sm2";
    nlohmann::json shortKey = GenerateEd25519Key().Public;
    shortKey["keyval"]["public"] = "abcd";
    const struct
    {
        const char *Name;
        nlohmann::json Key;
        TTrustFailure Failure;
    } refused[] = {
        {"unknown type", unknown, TTrustFailure::Unsupported},
        {"ed25519 of two bytes", shortKey, TTrustFailure::Malformed},
        {"no keyval", {{"keytype", "ed25519"}, {"scheme", "ed25519"}}, TTrustFailure::Malformed},
    };
    for (const auto &c : refused) {
        try {
            VerifyTufSignature(c.Key, data, "00");
            ADD_FAILURE() << c.Name << " accepted";
        } catch (const ETrustError &e) {
            EXPECT_EQ(int(e.Failure()), int(c.Failure)) << c.Name;
        }
    }
}

TEST(TufKeys, KeyFilesAreTheOwnersAloneAndReadBack)
{
    const QString folder = NewTempDir(QStringLiteral("keys"));
    for (const TTufSigningKey &key : {GenerateEd25519Key(), GenerateEcdsaP256Key()}) {
        const QString path = folder + QStringLiteral("/key.json");
        // The key file must end up readable by its owner alone.
        WriteTufKeyFile(path, key);
        EXPECT_TRUE(OwnerAlone(path));
        const TTufSigningKey read = ReadTufKeyFile(path);
        // The key read back must match the written public part and key id, and its private part
        // must sign what the original public key verifies.
        EXPECT_EQ(read.Public, key.Public);
        EXPECT_EQ(read.KeyId(), key.KeyId());
        EXPECT_TRUE(VerifyTufSignature(key.Public, "data", read.Sign("data")));
    }
    const QString notKey = folder + QStringLiteral("/root.json");
    QFile file(notKey);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A metadata file where a key file is expected is refused with ETrustError.
    file.write(R"({"signed": {}, "signatures": []})");
    file.close();
    EXPECT_THROW(ReadTufKeyFile(notKey), ETrustError);
    // A missing key file throws EInOutError instead, so an absent file is told apart from a wrong
    // one.
    EXPECT_THROW(ReadTufKeyFile(folder + QStringLiteral("/none.json")), EInOutError);
}

TEST(TufMetadataReader, RefusesWhatIsNotMetadataInTufsFormat)
{
    const TTufSigningKey key = GenerateEd25519Key();
    // A timestamp of version 3 expiring at TestNow, naming snapshot version 2, signed by one key.
    const nlohmann::json good = MakeTufTimestamp(3, TestNow(), MakeTufMetaEntry(2));
    const nlohmann::json goodFile = nlohmann::json::parse(SignTufMetadata(good, {key}).toStdString());
    const TTufMetadata read = ParseTufMetadata(QByteArray::fromStdString(goodFile.dump()), QStringLiteral("timestamp"),
                                               QStringLiteral("timestamp.json"));
    EXPECT_EQ(read.Version, 3);
    EXPECT_EQ(read.Expires, TestNow());
    EXPECT_EQ(read.Meta.at("snapshot.json").Version, 2);
    // Canonical holds the canonical text of the signed part, which is what the signatures cover.
    EXPECT_EQ(read.Canonical, CanonicalJson(good));

    const struct
    {
        const char *Name;
        std::function<void(nlohmann::json &)> Change;
        TTrustFailure Failure;
    } cases[] = {
        {"other role", [](nlohmann::json &f) { f["signed"]["_type"] = "snapshot"; }, TTrustFailure::Malformed},
        {"float version", [](nlohmann::json &f) { f["signed"]["version"] = 3.0; }, TTrustFailure::Malformed},
        {"version 0", [](nlohmann::json &f) { f["signed"]["version"] = 0; }, TTrustFailure::Malformed},
        {"float inside", [](nlohmann::json &f) { f["signed"]["x-note"] = 0.5; }, TTrustFailure::Malformed},
        {"expiry without Z", [](nlohmann::json &f) { f["signed"]["expires"] = "2030-01-01T00:00:00"; },
         TTrustFailure::Malformed},
        {"expiry on 30 February", [](nlohmann::json &f) { f["signed"]["expires"] = "2030-02-30T00:00:00Z"; },
         TTrustFailure::Malformed},
        {"format version 2", [](nlohmann::json &f) { f["signed"]["spec_version"] = "2.0.0"; },
         TTrustFailure::Unsupported},
        {"no snapshot entry", [](nlohmann::json &f) { f["signed"]["meta"] = nlohmann::json::object(); },
         TTrustFailure::Malformed},
        {"negative length", [](nlohmann::json &f) { f["signed"]["meta"]["snapshot.json"]["length"] = -1; },
         TTrustFailure::Malformed},
        {"two signatures of one key", [](nlohmann::json &f) { f["signatures"].push_back(f["signatures"][0]); },
         TTrustFailure::Malformed},
        {"signatures not a list", [](nlohmann::json &f) { f["signatures"] = nlohmann::json::object(); },
         TTrustFailure::Malformed},
    };
    // Each case changes a fresh copy of the good file; every refusal must name the file passed as
    // the third argument.
    for (const auto &c : cases) {
        nlohmann::json file = goodFile;
        c.Change(file);
        // Version 0 is refused, so versions start at 1; a float anywhere in the signed part is
        // refused too, and only an unknown format version counts as Unsupported rather than
        // Malformed.
        try {
            ParseTufMetadata(QByteArray::fromStdString(file.dump()), QStringLiteral("timestamp"),
                             QStringLiteral("timestamp.json"));
            ADD_FAILURE() << c.Name << " accepted";
        } catch (const ETrustError &e) {
            EXPECT_EQ(int(e.Failure()), int(c.Failure)) << c.Name;
            EXPECT_TRUE(e.Message().contains(QStringLiteral("timestamp.json"))) << e.Message().toStdString();
        }
    }
}

} // namespace
