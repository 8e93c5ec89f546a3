// Reaches the engine from the command's side.
#include "platform/web_browser.h"
