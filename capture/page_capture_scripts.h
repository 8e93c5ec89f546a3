// JavaScript run in the page by the capture. Each is the body of an async function.
#pragma once

#include <string>

namespace ormelin::capture_scripts {

// Scrolls the body's last element into view, loads lazy content, waits (at most `limit_ms`)
// for images and fonts, scrolls to the top and measures. Returns
// [pictureWidth, pictureHeight, docWidth, docHeight, viewportHeight, scrollX, scrollY, timedOut].
std::string prepare(long long limit_ms);

// Lays the page out so that the engine's full-document picture shows the rows
// [top, top + rows) of the page at its top.
std::string show_piece(long long top, long long rows, long long viewport_height);

// Undoes show_piece() and scrolls back to where the user was.
std::string finish(long long scroll_x, long long scroll_y);

}  // namespace ormelin::capture_scripts
