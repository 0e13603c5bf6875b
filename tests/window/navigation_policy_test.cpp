#include "window/navigation_policy.hpp"

#include <gtest/gtest.h>

#include "common/url.hpp"

#include <string>
#include <vector>

namespace quillmark {
namespace {

class RecordingOpener final : public LinkOpener {
 public:
  void open_url(std::string url) override { opened.push_back(std::move(url)); }
  std::vector<std::string> opened;
};

constexpr std::string_view kHost = "app.quillmark.studio";

struct Case {
  const char* url;
  NavigationVerdict verdict;
};

TEST(NavigationPolicy, KeepsHostedHttpsPagesAndSendsTheRestOutOrCancelsIt) {
  using enum NavigationVerdict;
  const Case cases[] = {
      {"https://app.quillmark.studio/", Stay},
      {"https://app.quillmark.studio/notes/42?tab=summary#top", Stay},
      {"https://app.quillmark.studio:8443/x", Stay},
      {"https://user:pw@app.quillmark.studio/", Stay},
      {"HTTPS://APP.Quillmark.STUDIO/", Stay},
      // The sign-in hand-off: the key anywhere among the pairs, with or
      // without a value, %-escaped, or with empty pieces around it.
      {"https://app.quillmark.studio/auth?desktop-sign-in", OpenOutside},
      {"https://app.quillmark.studio/auth?desktop-sign-in=1", OpenOutside},
      {"https://app.quillmark.studio/auth?a=1&desktop-sign-in=&b=2", OpenOutside},
      {"https://app.quillmark.studio/auth?&&desktop-sign-in&", OpenOutside},
      {"https://app.quillmark.studio/auth?desktop%2Dsign%2din=yes", OpenOutside},
      {"https://app.quillmark.studio/auth?%64esktop-sign-in", OpenOutside},
      // An escape at each place in the key, in either letter case: first,
      // inside, last (before '=', before '&' and at the query's end), and
      // every byte escaped.
      {"https://app.quillmark.studio/auth?desktop-%73ign-in=1", OpenOutside},
      {"https://app.quillmark.studio/auth?desktop-sign-i%6E=1", OpenOutside},
      {"https://app.quillmark.studio/auth?desktop-sign-i%6e&a=1", OpenOutside},
      {"https://app.quillmark.studio/auth?a=1&desktop-sign-i%6E", OpenOutside},
      {"https://app.quillmark.studio/auth?%64%65%73%6b%74%6F%70%2D%73%69%67%6E%2d%69%6e",
       OpenOutside},
      // Malformed escapes stand for themselves, so the key is another one:
      // cut short, not hex, a '%' of its own before an escape, and an escape
      // of '%' (decoded once only).
      {"https://app.quillmark.studio/auth?desktop-sign-i%6", Stay},
      {"https://app.quillmark.studio/auth?desktop-sign-i%6=1", Stay},
      {"https://app.quillmark.studio/auth?desktop-sign-i%G6=1", Stay},
      {"https://app.quillmark.studio/auth?%%64esktop-sign-in", Stay},
      {"https://app.quillmark.studio/auth?desktop-sign-i%256E=1", Stay},
      // Not the key: a value, another letter case, a longer key, a space.
      {"https://app.quillmark.studio/auth?next=desktop-sign-in", Stay},
      {"https://app.quillmark.studio/auth?Desktop-Sign-In=1", Stay},
      {"https://app.quillmark.studio/auth?desktop-sign-in2=1", Stay},
      {"https://app.quillmark.studio/auth?desktop-sign-in+=1", Stay},
      {"https://app.quillmark.studio/auth#desktop-sign-in", Stay},
      {"https://app.quillmark.studio/auth?desktop-sign-in%", Stay},
      // Other hosts and plain http go to the browser; mail to the mail client.
      {"http://app.quillmark.studio/", OpenOutside},
      {"https://www.app.quillmark.studio/", OpenOutside},
      {"https://quillmark.studio/", OpenOutside},
      {"https://app.quillmark.studio.evil.example/", OpenOutside},
      {"https://app.quillmark.studio@evil.example/", OpenOutside},
      {"https://example.com/?x=https://app.quillmark.studio/", OpenOutside},
      {"mailto:team@quillmark.studio?subject=hi", OpenOutside},
      // Everything else is cancelled and opens nothing.
      {"tel:+15550100", Cancel},
      {"file:///etc/passwd", Cancel},
      {"ftp://app.quillmark.studio/", Cancel},
      {"about:blank", Cancel},
      {"data:text/html,<p>hi</p>", Cancel},
      {"blob:https://app.quillmark.studio/8a1c", Cancel},
      {"javascript:alert(1)", Cancel},
      {"not a url", Cancel},
      {"", Cancel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_navigation(c.url, kHost), c.verdict) << c.url;
  }
}

TEST(NavigationPolicy, HandsOutsideAddressesToTheOpenerVerbatim) {
  RecordingOpener opener;
  EXPECT_TRUE(allow_navigation("https://app.quillmark.studio/", kHost, opener));
  EXPECT_FALSE(allow_navigation("https://app.quillmark.studio/?desktop-sign-in=1", kHost, opener));
  EXPECT_FALSE(allow_navigation("mailto:a@b.example", kHost, opener));
  EXPECT_FALSE(allow_navigation("tel:123", kHost, opener));
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"https://app.quillmark.studio/?desktop-sign-in=1",
                                      "mailto:a@b.example"}));
}

TEST(NavigationPolicy, FramesLoadHttpsAndTheirOwnDocumentsAndOpenNothing) {
  struct FrameCase {
    const char* url;
    bool loads;
  };
  const FrameCase cases[] = {
      {"https://app.quillmark.studio/embed", true},
      {"https://video.example/embed/42?autoplay=1", true},
      // The sign-in mark is the hosted host's: elsewhere it is a plain query.
      {"https://video.example/embed?desktop-sign-in", true},
      {"https://app.quillmark.studio/auth?desktop-sign-in", false},
      {"https://APP.quillmark.studio/auth?desktop%2Dsign-in=1", false},
      {"data:text/html,<p>made here</p>", true},
      {"blob:https://app.quillmark.studio/8a1c", true},
      {"about:srcdoc", true},
      {"http://app.quillmark.studio/", false},
      {"http://video.example/embed", false},
      {"mailto:team@quillmark.studio", false},
      {"tel:+15550100", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"quillmark://localhost/index.html", false},
      {"javascript:alert(1)", false},
      {"https:", false},
      {"", false},
  };
  for (const FrameCase& c : cases) {
    EXPECT_EQ(frame_may_load(c.url, kHost), c.loads) << c.url;
  }
  EXPECT_TRUE(is_page_made_document("DATA:text/plain,x"));
  EXPECT_FALSE(is_page_made_document("about:blank"));
  EXPECT_FALSE(is_page_made_document("https://app.quillmark.studio/"));
}

TEST(NavigationPolicy, HostedHostWithPortComparesTheHostOnly) {
  EXPECT_EQ(host_without_port("app.localhost:8443"), "app.localhost");
  EXPECT_EQ(host_without_port("[::1]:8443"), "[::1]");
  EXPECT_EQ(judge_navigation("https://app.localhost:9000/", "app.localhost:8443"),
            NavigationVerdict::Stay);
  EXPECT_EQ(judge_navigation("https://other.localhost:8443/", "app.localhost:8443"),
            NavigationVerdict::OpenOutside);
}

}  // namespace
}  // namespace quillmark
