#pragma once

#include "window/link_opener.hpp"

namespace quillmark {

// Opens URLs with the desktop's default handler for their scheme, through
// GIO's asynchronous launch (the synchronous one stalls the main loop).
class GioLinkOpener final : public LinkOpener {
 public:
  void open_url(std::string url) override;
};

}  // namespace quillmark
