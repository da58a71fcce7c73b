// The live page served at /: self-contained HTML (inline CSS and script, no outside request) that
// fetches /live.json every second and draws the last minutes of every indicator and the events.
#pragma once

#include <string>

const std::string& livePageHtml();
