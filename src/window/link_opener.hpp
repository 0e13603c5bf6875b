#pragma once

#include <string>

namespace quillmark {

// Opens a URL with the system's default handler for its scheme (the default
// browser, the mail client). Fire and forget: the call returns at once and a
// URL that cannot be opened is dropped without a word.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual void open_url(std::string url) = 0;
};

}  // namespace quillmark
