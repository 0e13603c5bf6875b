/*
 * Checks the updater's minisign verification against signatures made by the MinisignKey helper,
 * then spoils them one part at a time. A signature is parsed first and verified afterwards, and
 * the messages show what refused it. The same verdict is expected whether the package is in
 * memory, behind a descriptor or arriving in pieces. Smaller tables cover the base64 decoder and
 * the readers that pull a time and a file name from a trusted comment. The fixture supplies two
 * keys, one standing for the trusted key and one for a stranger's.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "support/minisign_tool.hpp"
#include "support/test_app.hpp"
#include "updater/minisign.hpp"
#include "updater/minisign_fd.hpp"
#include "updater/signature_primitives.hpp"

namespace quillmark {
namespace {

using testing::from_base64;
using testing::join_lines;
using testing::lines_of;
using testing::MinisignKey;
using testing::to_base64;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Minisign : public ::testing::Test {
 protected:
  // Runs the whole chain and returns the first failure, so a test sees parse errors and
  // verification errors through one result. The key is read before the signature, and its error
  // wins if both are bad.
  expected<void, std::string> verify(const std::string& key_setting, const std::string& signature,
                                     std::string_view data) {
    const auto public_key = parse_minisign_public_key(key_setting);
    if (!public_key) return unexpected(public_key.error());
    const auto sig = parse_minisign_signature(signature);
    if (!sig) return unexpected(sig.error());
    return verify_minisign(*public_key, *sig, bytes_of(data));
  }

  // Must stay ahead of the keys: members are built in declaration order and both keys are given
  // this folder's path. Destruction runs in reverse, so the folder is removed after them.
  testing::TempDir dir;
  MinisignKey key{dir.path(), "release"};
  MinisignKey other{dir.path(), "other"};
  // The length 16 is spelled out because the text contains a zero byte, at which a plain literal
  // would end: 1 + 13 + 1 + 1 bytes. The literal is split after \x7f since the E that follows
  // would be read as another hex digit.
  const std::string package = std::string(
      "\x7f"
      "ELF new build\0\xff",
      16);
};

TEST_F(Minisign, AcceptsWhatMinisignSignsInBothForms) {
  for (const bool legacy : {false, true}) {
    const auto signature = key.sign(package, "", legacy);
    const auto parsed = parse_minisign_signature(signature);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_TRUE(verify(key.setting(), signature, package)) << (legacy ? "legacy" : "prehashed");
  }
}

TEST_F(Minisign, RefusesTamperedDataOtherKeysAndForgeries) {
  const std::string genuine = key.signature_file(package);
  auto lines = lines_of(genuine);
  // The lines are untrusted comment, signature, trusted comment and global signature; the edits
  // below rely on indexes 1 and 2.
  ASSERT_EQ(lines.size(), 4U);

  std::string tampered = package;
  tampered.back() = '\x00';
  EXPECT_EQ(verify(key.setting(), to_base64(genuine), tampered).error(),
            "The update's signature does not match the package.");
  EXPECT_EQ(verify(key.setting(), to_base64(genuine), package + "x").error(),
            "The update's signature does not match the package.");

  // Signed by a key this build does not trust.
  EXPECT_EQ(verify(key.setting(), other.sign(package), package).error(),
            "The update was signed with another key than this application trusts.");

  // Another key's signature relabelled with the trusted key id: the id
  // matches, the signature must still fail.
  auto forged_lines = lines_of(other.signature_file(package));
  std::string forged_sig = from_base64(forged_lines[1]);
  const std::string trusted_sig = from_base64(lines[1]);
  // The decoded line is 2 algorithm bytes, 8 bytes of key id and 64 of signature, so only bytes 2
  // to 9 are replaced.
  forged_sig.replace(2, 8, trusted_sig.substr(2, 8));
  forged_lines[1] = to_base64(forged_sig);
  EXPECT_EQ(verify(key.setting(), to_base64(join_lines(forged_lines)), package).error(),
            "The update's signature does not match the package.");

  // A genuine signature with its trusted comment rewritten (say, to a newer
  // timestamp): the global signature no longer holds.
  auto changed = lines;
  // The global signature covers the signature bytes and this comment, and it is left as it was.
  // The package signature itself still holds, which is why the comment's message is the expected
  // one.
  changed[2] = "trusted comment: timestamp:4102444800\tfile:quillmark\thashed";
  EXPECT_EQ(verify(key.setting(), to_base64(join_lines(changed)), package).error(),
            "The update's trusted comment does not match its signature.");

  // Algorithm bytes switched between the legacy and the prehashed form.
  auto switched = lines;
  std::string raw = from_base64(switched[1]);
  // ED signs a hash of the package and Ed the package itself. The key id still matches, so the
  // check goes on to the signature and fails there, over the wrong input.
  raw[1] = raw[1] == 'D' ? 'd' : 'D';
  switched[1] = to_base64(raw);
  EXPECT_EQ(verify(key.setting(), to_base64(join_lines(switched)), package).error(),
            "The update's signature does not match the package.");
}

TEST_F(Minisign, RefusesMalformedSignaturesAndKeys) {
  const std::string genuine = key.signature_file(package);
  const std::string encoded = to_base64(genuine);
  auto lines = lines_of(genuine);
  const std::string bad_signature = "The update's signature is not a valid minisign signature.";

  auto short_sig = lines;
  short_sig[1] = to_base64(from_base64(lines[1]).substr(0, 60));
  auto no_trusted = lines;
  no_trusted[2] = "comment: " + lines[2];
  auto unknown_alg = lines;
  std::string raw = from_base64(lines[1]);
  raw[0] = 'X';
  unknown_alg[1] = to_base64(raw);

  const std::pair<std::string, std::string> cases[] = {
      {"", bad_signature},
      {encoded.substr(0, encoded.size() / 2), bad_signature},  // truncated base64
      {encoded.substr(0, encoded.size() - 4), bad_signature},  // truncated on a block boundary
      {"!!!! not base64 at all ####", bad_signature},
      {encoded + "AAAA", bad_signature},  // bytes after the last line
      {to_base64(join_lines({lines[0], lines[1], lines[2]})), bad_signature},
      {to_base64(join_lines(short_sig)), bad_signature},
      {to_base64(join_lines(no_trusted)), bad_signature},
      {to_base64(join_lines(unknown_alg)), "The update's signature uses an unknown algorithm."},
  };
  for (const auto& [signature, error] : cases) {
    const auto parsed = parse_minisign_signature(signature);
    ASSERT_FALSE(parsed) << signature;
    EXPECT_EQ(parsed.error(), error) << signature;
  }
  // CR LF line ends, as a file edited on Windows has them, still read.
  std::string crlf;
  for (const auto& line : lines) crlf += line + "\r\n";
  EXPECT_TRUE(verify(key.setting(), to_base64(crlf), package));

  const std::string setting = key.setting();
  const std::string key_file = from_base64(setting);
  // 100 characters are 25 whole base64 groups, so that entry fails on a key file cut short, not on
  // the base64. The last two are the key line without its comment line, and a signature line put
  // where the key belongs.
  for (const std::string& bad_key : {std::string(), setting.substr(0, 100),
                                     std::string("not a key"), to_base64(lines_of(key_file)[1]),
                                     to_base64(lines_of(key_file)[0] + "\n" + lines[1] + "\n")}) {
    const auto parsed = parse_minisign_public_key(bad_key);
    ASSERT_FALSE(parsed) << bad_key;
    EXPECT_EQ(parsed.error(), "The updater's public key is not a valid minisign public key.");
  }
}

TEST(Base64, DecodesStrictlyAlike) {
  // Zg== is 011001 100000: the first 8 bits give 0x66, f, and the 4 left over are zero. Zh== ends
  // in 0001 there, which a lenient decoder would drop; refusing it leaves one spelling per value.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg=", std::nullopt},   // not a whole group
      {"Zh==", std::nullopt},  // bits set below the last byte
      {"Zm9=", std::nullopt},
      {"Z===", std::nullopt},
      {"Zg==Zm9v", std::nullopt},  // padding only at the very end
      {" Zm9v", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm-v", std::nullopt},
      {"Zm_v", std::nullopt},
      {"====", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) {
    const auto bytes = decode_base64(text);
    ASSERT_EQ(bytes.has_value(), decoded.has_value()) << text;
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *decoded) << text;
    }
  }
}

TEST(TrustedComment, FindsTheSigningTime) {
  // A field counts only at the start of the comment or after a space or tab, and its value must be
  // digits up to the next one. The last row does not fit in 64 bits and gives no time instead of a
  // wrapped one.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"timestamp:1797356945\tfile:quillmark\thashed", 1797356945},
      {"timestamp:1000", 1000},
      {"release 0.7.0 timestamp:1797356945 file:q", 1797356945},
      {"file:q\ttimestamp:42", 42},
      {"", std::nullopt},
      {"file:timestamp:5", std::nullopt},
      {"xtimestamp:5", std::nullopt},
      {"timestamp:", std::nullopt},
      {"timestamp:12ab", std::nullopt},
      {"timestamp:-5", std::nullopt},
      {"timestamp:99999999999999999999999", std::nullopt},
  };
  for (const auto& [comment, expected_time] : cases) {
    EXPECT_EQ(trusted_comment_timestamp(comment), expected_time) << comment;
  }
}

TEST(TrustedComment, FindsTheSignedFileName) {
  // The name runs to the next space or tab, so "by hand" is left out, and the first file: field
  // wins over a later one. profile: does not count, as the match must begin a field.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"timestamp:1797356945\tfile:quillmark_0.7.0_amd64.deb\thashed", "quillmark_0.7.0_amd64.deb"},
      {"timestamp:1797356945\tfile:quillmark-0.7.0-linux-x86_64", "quillmark-0.7.0-linux-x86_64"},
      {"release timestamp:1 file:Quillmark-0.7.0-windows-x86_64-setup.exe by hand",
       "Quillmark-0.7.0-windows-x86_64-setup.exe"},
      {"file:a\tfile:b", "a"},
      {"timestamp:1797356945", std::nullopt},
      {"file:\thashed", std::nullopt},
      {"profile:quillmark", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, expected_name] : cases) {
    EXPECT_EQ(trusted_comment_file(comment), expected_name) << comment;
  }
}

TEST_F(Minisign, TheCommentAloneIsCheckedWithoutTheData) {
  const auto public_key = parse_minisign_public_key(key.setting());
  ASSERT_TRUE(public_key);
  auto lines = lines_of(key.signature_file(package));
  const auto genuine = parse_minisign_signature(to_base64(join_lines(lines)));
  ASSERT_TRUE(genuine);
  // Takes no package, so success says that the key vouches for the signature and its comment, not
  // that any package matches them.
  EXPECT_TRUE(verify_minisign_comment(*public_key, *genuine));
  EXPECT_EQ(
      verify_minisign_comment(*public_key, *parse_minisign_signature(other.sign(package))).error(),
      "The update was signed with another key than this application trusts.");

  lines[2] = "trusted comment: timestamp:4102444800\tfile:quillmark_9.9.9_amd64.deb\thashed";
  const auto changed = parse_minisign_signature(to_base64(join_lines(lines)));
  ASSERT_TRUE(changed);
  EXPECT_EQ(verify_minisign_comment(*public_key, *changed).error(),
            "The update's trusted comment does not match its signature.");
}

// A package checked without holding it: from a descriptor, and as it passes
// by in pieces (a download) with the file read again only for a legacy
// signature within its limit. Both must agree with the check in memory.
TEST_F(Minisign, ChecksFilesPieceByPieceInBothForms) {
  const std::string over_cap(kLegacySignedMaxBytes + 1, 'p');
  const std::string too_large =
      "The update is signed in minisign's legacy form, which this updater checks only for "
      "packages of up to 16 MiB, and this package is larger.";
  const std::string mismatch = "The update's signature does not match the package.";
  std::string tampered = package;
  // Turns the n of "new" (0x6e) into an o (0x6f), leaving the length alone.
  tampered[5] ^= 0x01;
  struct Case {
    const char* what;
    std::string signature;
    std::string data;   // what is checked
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"prehashed (ED)", key.sign(package), package, ""},
      {"legacy (Ed) within the limit", key.sign(package, "", true), package, ""},
      {"legacy over the limit", key.sign(over_cap, "", true), over_cap, too_large},
      {"prehashed over the legacy limit", key.sign(over_cap), over_cap, ""},
      {"prehashed, a byte changed", key.sign(package), tampered, mismatch},
      {"legacy, a byte changed", key.sign(package, "", true), tampered, mismatch},
      {"another key", other.sign(package), package,
       "The update was signed with another key than this application trusts."},
      {"prehashed, cut short", key.sign(package), package.substr(0, 9), mismatch},
      {"legacy, cut short", key.sign(package, "", true), package.substr(0, 9), mismatch},
      {"prehashed, empty", key.sign(package), "", mismatch},
  };
  const auto public_key = parse_minisign_public_key(key.setting());
  ASSERT_TRUE(public_key);
  for (const Case& c : cases) {
    const auto sig = parse_minisign_signature(c.signature);
    ASSERT_TRUE(sig) << c.what;
    // An ASSERT inside a lambda returns from the lambda only, so a failed check ends this
    // comparison while the case goes on to the next way of checking.
    const auto expect = [&](const expected<void, std::string>& result, const char* how) {
      if (c.error.empty()) {
        EXPECT_TRUE(result) << c.what << ", " << how << ": " << result.error();
      } else {
        ASSERT_FALSE(result) << c.what << ", " << how;
        EXPECT_EQ(result.error(), c.error) << c.what << ", " << how;
      }
    };
    expect(verify_minisign(*public_key, *sig, bytes_of(c.data)), "in memory");

    // From a descriptor whose offset is anywhere: it is neither used nor moved.
    const auto path = dir.path() / "package";
    testing::write_file(path, c.data);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 3, SEEK_SET);
    expect(verify_minisign_fd(*public_key, *sig, fd), "from a descriptor");
    // Asks for the offset without moving it. Starting at 3 would expose a check that reads from
    // the current position, since it would miss the first three bytes.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3) << c.what;
    ::close(fd);

    // Passing by in uneven pieces; read again only where the form needs it.
    // A legacy signature stops the data at its limit, before the end.
    MinisignStreamCheck check(*public_key, *sig);
    std::optional<std::string> stopped;
    for (std::size_t at = 0; at < c.data.size() && !stopped; at += 7001) {
      auto taken = check.update(bytes_of(std::string_view(c.data).substr(at, 7001)));
      if (!taken) stopped = taken.error();
    }
    std::size_t read_again = 0;
    const ReadNext read = [&](std::span<std::uint8_t> into) -> expected<std::size_t, std::string> {
      // read_again never passes the size, so the subtraction cannot wrap; at the end n is 0, which
      // tells the reader that there is no more.
      const std::size_t n = std::min(into.size(), c.data.size() - read_again);
      std::copy_n(c.data.begin() + static_cast<std::ptrdiff_t>(read_again), n, into.begin());
      read_again += n;
      return n;
    };
    expect(stopped ? expected<void, std::string>(unexpected(*stopped)) : check.finish(read),
           "in pieces");
    // Size is the only reason to stop early: a wrong key or a changed byte comes out in finish,
    // not in update.
    EXPECT_EQ(stopped.has_value(), c.error == too_large) << c.what;
    // A refused piece counts as well: over_cap passes the limit with its final byte, which lies in
    // the last piece.
    EXPECT_EQ(check.size(), c.data.size()) << c.what;
    // Legacy signs the raw bytes, so they are needed again in full, 9 of them for the legacy case
    // cut short. Data over the limit or a foreign key is turned down without reading.
    const bool reads_again = !sig->prehashed && c.data.size() <= kLegacySignedMaxBytes &&
                             sig->key_id == public_key->key_id;
    EXPECT_EQ(read_again, reads_again ? c.data.size() : 0U) << c.what;
  }
}

}  // namespace
}  // namespace quillmark
