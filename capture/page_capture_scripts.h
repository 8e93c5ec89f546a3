// JavaScript run in the page by the capture. Each is the body of an async function; all but
// lazy_content_seen() run in the browser's own script world, out of the page's reach.
#pragma once

#include <string>

namespace ormelin::capture_scripts {

// Run in the page's world: whether the page set up loading on scroll of its own (observers,
// scroll listeners). Returns true or false; only decides whether prepare() scrolls through.
std::string lazy_content_seen();

// Scrolls the body's last element into view, loads lazy content (scrolling through the page
// when `scroll_through`), waits (at most `limit_ms`) for images and fonts, unfolds a scroller
// that covers the window, pins fixed elements, scrolls to the top and measures. Returns
// [pictureWidth, pictureHeight, docWidth, docHeight, viewportHeight, timedOut, innerScroll]
// with innerScroll 0 (the document scrolls), 1 (an inner scroller unfolded) or 2 (it could not
// be unfolded), then grew: 1 when the page kept growing as it was scrolled until the bound, and
// the devicePixelRatio the engine draws at. Sizes are in the page's own (CSS) pixels.
std::string prepare(long long limit_ms, bool scroll_through);

// Lays the page out so that the engine's full-document picture shows the rows
// [top, top + rows) of the page at its top. Returns [documentHeight].
std::string show_piece(long long top, long long rows);

// Undoes everything the capture changed on the page and scrolls back to where the user was.
// Harmless when there is nothing to undo.
std::string finish();

}  // namespace ormelin::capture_scripts
