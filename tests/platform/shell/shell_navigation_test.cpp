#include <gtest/gtest.h>

#include "shell_harness.hpp"

namespace quillmark::testing {
namespace {

enum class Outcome { Stays, Opened, Cancelled };

struct NavCase {
  std::string url;
  Outcome outcome;
};

// Opens a mail link from the main frame and waits for it: whatever an
// earlier step would have opened has been opened by then.
void flush_openings(ShellHarness& h, const std::string& name) {
  const std::string marker = "mailto:marker-" + name + "@example.com";
  ShellHarness::spin_for(std::chrono::milliseconds(300));
  ShellHarness::wait_until([&] { return !webkit_web_view_is_loading(h.view()); });
  ASSERT_TRUE(h.js("location.href = '" + marker + "'; return true;").ok);
  EXPECT_TRUE(ShellHarness::wait_until([&] { return ShellHarness::was_opened(marker); })) << marker;
}

// Navigates the main frame from the page and waits for the outcome. What is
// cancelled leaves no trace, so a mail link sent after it marks the point by
// which anything it would have opened has been opened.
void expect_navigation(ShellHarness& h, const NavCase& c, const std::string& how, int index) {
  const std::string before = h.uri();
  const JsResult started = h.js(how + "; return true;");
  ASSERT_TRUE(started.ok) << c.url << ": " << started.json;
  switch (c.outcome) {
    case Outcome::Stays:
      EXPECT_TRUE(h.wait_for_page("main", c.url)) << c.url << " (now " << h.uri() << ")";
      return;
    case Outcome::Opened:
      EXPECT_TRUE(ShellHarness::wait_until([&] { return ShellHarness::was_opened(c.url); }))
          << c.url;
      break;
    case Outcome::Cancelled:
      flush_openings(h, std::to_string(index));
      EXPECT_FALSE(ShellHarness::was_opened(c.url)) << c.url;
      break;
  }
  // Give a wrongly allowed load the time to commit before looking; a stopped
  // one shows the shell's stopped address for a moment.
  ShellHarness::spin_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(ShellHarness::wait_until([&] { return h.uri() == before; }, std::chrono::seconds(5)))
      << c.url << " (now " << h.uri() << ")";
  EXPECT_FALSE(webkit_web_view_is_loading(h.view()) && h.uri() != before) << c.url;
}

TEST(ShellNavigation, MainFrameNavigationsFollowThePolicy) {
  ShellHarness h;
  const std::string port = env_or_empty("QM_SHELL_TEST_HTTPS_PORT");
  const std::vector<NavCase> cases = {
      {h.hosted("/other.html?tab=1"), Outcome::Stays},
      {h.hosted("/index.html?next=desktop-sign-in"), Outcome::Stays},
      {h.hosted("/index.html?Desktop-Sign-In=1"), Outcome::Stays},
      {h.hosted("/auth?desktop-sign-in"), Outcome::Opened},
      {h.hosted("/auth?a=1&desktop-sign-in=x&b=2"), Outcome::Opened},
      {h.hosted("/auth?desktop%2Dsign%2Din=1"), Outcome::Opened},
      {ShellHarness::plain_http("/index.html"), Outcome::Opened},
      {ShellHarness::other_host("/index.html"), Outcome::Opened},
      {"https://sub.app.localhost:" + port + "/", Outcome::Opened},
      {"mailto:team@example.com?subject=notes", Outcome::Opened},
      {"tel:+15550100", Outcome::Cancelled},
      {"file:///etc/hostname", Outcome::Cancelled},
      {"ftp://app.localhost/", Outcome::Cancelled},
      {"data:text/html,<p>data</p>", Outcome::Cancelled},
      {"about:blank", Outcome::Cancelled},
      {std::string(kLocalOrigin) + "/index.html", Outcome::Cancelled},
      {std::string(kLocalOrigin) + "/offline.html?retry=https://other.localhost/",
       Outcome::Cancelled},
  };
  int index = 0;
  for (const NavCase& c : cases) {
    expect_navigation(h, c, "location.href = '" + c.url + "'", index++);
  }
  // A blob: URL of the page's own making.
  const JsResult blob =
      h.js("return URL.createObjectURL(new Blob(['<p>blob</p>'], {type: 'text/html'}));");
  ASSERT_TRUE(blob.ok);
  const std::string blob_url = blob.json.substr(1, blob.json.size() - 2);
  expect_navigation(h, {blob_url, Outcome::Cancelled}, "location.href = '" + blob_url + "'",
                    index++);
  h.screenshot("after-navigation-cases");
}

// Puts a fresh element built by `html` at the top left of the page.
void place(ShellHarness& h, const std::string& html) {
  ASSERT_TRUE(h.js("document.getElementById('case')?.remove();"
                   "const box = document.createElement('div'); box.id = 'case';"
                   "box.style = 'position:fixed; left:0; top:0; z-index:9';"
                   "box.innerHTML = " +
                   ShellHarness::js_text(html) +
                   ";"
                   "document.body.appendChild(box); return true;")
                  .ok);
}

// Every way the main frame can leave for an address the policy sends
// outside: the window sends no request for it (the server hears nothing from
// it), and the default browser, asked once, fetches it once.
TEST(ShellNavigation, NoRequestLeavesTheWindowForWhatTheMainFrameSendsOutside) {
  ShellHarness h;
  struct Target {
    std::string kind;
    std::string base;   // scheme, host and port
    std::string extra;  // a query pair the address carries
  };
  const std::vector<Target> targets = {
      {"other", ShellHarness::other_host(""), ""},
      {"http", ShellHarness::plain_http(""), ""},
      {"signin", h.hosted(""), "&desktop-sign-in=1"},
  };
  struct How {
    std::string name;
    bool user_gesture;
    // Starts the navigation to `url`; `path` is its address without the query.
    std::function<void(ShellHarness&, const std::string& url, const std::string& path,
                       const std::string& query)>
        start;
  };
  const auto query_fields = [](const std::string& query) {
    // "case=x&desktop-sign-in=1" as hidden fields of a form.
    std::string fields;
    std::istringstream pairs(query);
    for (std::string pair; std::getline(pairs, pair, '&');) {
      const auto eq = pair.find('=');
      fields += "<input type=hidden name='" + pair.substr(0, eq) + "' value='" +
                pair.substr(eq + 1) + "'>";
    }
    return fields;
  };
  const std::vector<How> hows = {
      {"link", true,
       [](ShellHarness& s, const std::string& url, const std::string&, const std::string&) {
         place(s,
               "<a id=go href='" + url + "' style='display:block;width:200px;height:40px'>go</a>");
         ASSERT_TRUE(s.click("#go"));
       }},
      {"form-get", true,
       [&](ShellHarness& s, const std::string&, const std::string& path, const std::string& query) {
         place(s, "<form action='" + path + "' method=get>" + query_fields(query) +
                      "<button id=go style='width:200px;height:40px'>send</button></form>");
         ASSERT_TRUE(s.click("#go"));
       }},
      {"form-post", true,
       [](ShellHarness& s, const std::string& url, const std::string&, const std::string&) {
         place(s, "<form id=f action='" + url + "' method=post><input name=secret value=1></form>");
         // form.submit(): no submit event for a listener to see.
         ASSERT_TRUE(s.js("document.getElementById('f').submit(); return true;").ok);
       }},
      {"assign", true,
       [](ShellHarness& s, const std::string& url, const std::string&, const std::string&) {
         ASSERT_TRUE(s.js("location.assign(" + ShellHarness::js_text(url) + "); return true;").ok);
       }},
      {"replace", true,
       [](ShellHarness& s, const std::string& url, const std::string&, const std::string&) {
         ASSERT_TRUE(s.js("location.replace(" + ShellHarness::js_text(url) + "); return true;").ok);
       }},
      {"refresh", false,
       [](ShellHarness& s, const std::string& url, const std::string&, const std::string&) {
         ASSERT_TRUE(s.js("const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
                          "m.content = '0;url=' + " +
                          ShellHarness::js_text(url) +
                          ";"
                          "document.head.appendChild(m); return true;")
                         .ok);
       }},
      {"redirect", false,
       [](ShellHarness& s, const std::string& url, const std::string&, const std::string&) {
         const std::string via = s.hosted("/redirect?to=") + ShellHarness::uri_escape(url);
         ASSERT_TRUE(s.js("location.href = " + ShellHarness::js_text(via) + "; return true;").ok);
       }},
  };
  for (const How& how : hows) {
    for (const Target& t : targets) {
      const std::string name = how.name + "-" + t.kind;
      const std::string query = "case=" + name + t.extra;
      const std::string path = "/leave";
      const std::string url = t.base + path + "?" + query;
      // Openings without a gesture come at most one a second.
      if (!how.user_gesture) ShellHarness::spin_for(std::chrono::milliseconds(1100));
      how.start(h, url, t.base + path, query);
      EXPECT_TRUE(ShellHarness::wait_until(
          [&] { return ShellHarness::requests("browser", path + "?" + query) == 1; },
          std::chrono::seconds(20)))
          << name << ": the browser did not fetch " << url;
      EXPECT_EQ(ShellHarness::requests("window", path + "?" + query), 0) << name;
      EXPECT_TRUE(h.wait_for_page("main", h.hosted("/"))) << name << ": now " << h.uri();
    }
  }
  h.screenshot("after-leaving-cases");
}

// A frame's navigations never reach the desktop's default handler, whatever
// the address and whoever started them; a frame's https page of another host
// loads in the frame.
TEST(ShellNavigation, FramesOpenNothingOutside) {
  ShellHarness h;
  const std::string signin = "/leave?case=frame-signin&desktop-sign-in";
  const std::string http = "/leave?case=frame-http";
  const std::string elsewhere = "/frame.html?case=frame-click-other";
  const auto frame_link = [&](const std::string& href, const std::string& target,
                              const std::string& open) {
    return h.hosted("/frame-link.html?href=") + ShellHarness::uri_escape(href) +
           "&target=" + target + "&open=" + ShellHarness::uri_escape(open);
  };
  const std::vector<std::string> sources = {
      "mailto:frame-src@example.com", "tel:+15550100", h.hosted(signin),
      ShellHarness::plain_http(http), ShellHarness::other_host("/frame.html?case=frame-src-other")};
  std::string frames;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    frames += "<iframe id=f" + std::to_string(i) + " src='" + sources[i] + "'></iframe>";
  }
  // Frames the user clicks in: a mail link, a new-window link, a link to
  // another host's page, and a button that opens a window.
  frames += "<iframe id=mail width=320 height=160 src='" +
            frame_link("mailto:frame-click@example.com", "", "") + "'></iframe>";
  frames += "<iframe id=blank width=320 height=160 src='" +
            frame_link(ShellHarness::other_host("/index.html?case=frame-blank"), "_blank",
                       ShellHarness::other_host("/index.html?case=frame-open")) +
            "'></iframe>";
  frames += "<iframe id=other width=320 height=160 src='" +
            frame_link(ShellHarness::other_host(elsewhere), "", "") + "'></iframe>";
  ASSERT_TRUE(h.js("document.body.insertAdjacentHTML('beforeend', " +
                   ShellHarness::js_text(frames) + "); return true;")
                  .ok);
  ASSERT_TRUE(ShellHarness::wait_until([&] {
    return h.js("return ['mail', 'blank', 'other'].every((id) => {"
                "  const d = document.getElementById(id).contentDocument;"
                "  return d && d.readyState === 'complete' && d.getElementById('go'); })")
               .json == "true";
  }));
  ShellHarness::spin_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(h.click("#go", "#mail"));
  ASSERT_TRUE(h.click("#go", "#blank"));
  ASSERT_TRUE(h.click("#open", "#blank"));
  ASSERT_TRUE(h.click("#go", "#other"));
  EXPECT_TRUE(ShellHarness::wait_until([&] {
    return ShellHarness::requests("window", elsewhere) == 1;
  })) << "the frame's link to another host's page did not load in the frame";
  flush_openings(h, "after-embeds");
  for (const std::string& url : ShellHarness::opened()) {
    EXPECT_EQ(url.find("frame"), std::string::npos) << "opened from a frame: " << url;
  }
  EXPECT_EQ(ShellHarness::requests("window", signin), 0);
  EXPECT_EQ(ShellHarness::requests("window", http), 0);
  EXPECT_EQ(ShellHarness::requests("window", "/frame.html?case=frame-src-other"), 1);
  EXPECT_TRUE(h.wait_for_page("main", h.hosted("/"))) << h.uri();
  h.screenshot("frames-open-nothing");
}

// A page navigating to outside addresses by itself, ten times a second,
// opens at most one a second.
TEST(ShellNavigation, OpeningsWithoutAGestureComeAtMostOnceASecond) {
  ShellHarness h;
  const auto flooded = [] {
    const auto all = ShellHarness::opened();
    return std::count_if(all.begin(), all.end(),
                         [](const std::string& url) { return url.starts_with("mailto:flood-"); });
  };
  const auto before = flooded();
  // Loaded by the window itself: nothing the page does after carries a gesture.
  webkit_web_view_load_uri(h.view(), h.hosted("/flood.html").c_str());
  ASSERT_TRUE(h.wait_for_page("main", h.hosted("/flood.html")));
  ShellHarness::spin_for(std::chrono::milliseconds(2500));
  const auto opened = flooded() - before;
  EXPECT_GE(opened, 1);
  EXPECT_LE(opened, 2) << "the page ran for a second and a half";
}

TEST(ShellNavigation, NewWindowRequestsOfTheMainFrameFollowThePolicy) {
  ShellHarness h;
  // A user's click on a new-window link, and on a button that opens a window.
  const std::string external = ShellHarness::other_host("/index.html?via=blank");
  place(h, "<a id=go target=_blank href='" + external +
               "' style='display:block;width:200px;height:40px'>go</a>");
  ASSERT_TRUE(h.click("#go"));
  EXPECT_TRUE(ShellHarness::wait_until([&] { return ShellHarness::was_opened(external); }));
  const std::string kept = h.hosted("/other.html?via=open");
  place(h, "<button id=go onclick=\"window.open('" + kept +
               "')\" style='width:200px;height:40px'>open</button>");
  ASSERT_TRUE(h.click("#go"));
  EXPECT_TRUE(h.wait_for_page("main", kept)) << h.uri();
  // Without a gesture, nothing: WebKit blocks such windows, and the shell
  // would not know whose they are.
  const std::string unasked = ShellHarness::other_host("/index.html?via=timer");
  ASSERT_TRUE(h.js("setTimeout(() => window.open('" + unasked + "'), 1200); return true;").ok);
  ShellHarness::spin_for(std::chrono::milliseconds(1500));
  flush_openings(h, "new-windows");
  EXPECT_FALSE(ShellHarness::was_opened(unasked));
  EXPECT_TRUE(h.wait_for_page("main", kept)) << h.uri();
}

}  // namespace
}  // namespace quillmark::testing
