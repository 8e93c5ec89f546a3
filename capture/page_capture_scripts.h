// The scripts the capture runs in the page, ready to run (each with its file and its time bound): each is a file of capture/scripts/
// compiled into the program, the body of an async function that reads its arguments from
// `args` and answers an object with named fields (each file's head comment lists them; read
// them with ScriptObject). All but lazy_content_seen() run in the browser's own script world,
// out of the page's reach.
#pragma once

#include "rules/script_text.h"

#include <string>

namespace ormelin::capture_scripts {

// Run in the page's world: { seen, changedMsAgo, timersDueMs }, whether the page set up loading
// on scroll of its own (decides whether prepare() scrolls through), how long ago it last changed
// its document after its load event (null: not since), and in how long the timers it set for
// the coming second have run.
PageScript lazy_content_seen();

// Waits until the page has not changed for `quiet_ms` (it last changed `changed_ms_ago` ago;
// -1: not since it loaded, and then it is at rest when nothing changes within `grace_ms`), its
// fonts and pictures loaded, at most `limit_ms`: { settled }.
PageScript settle(long long quiet_ms, long long changed_ms_ago, long long grace_ms, long long limit_ms);

// Settles, unfolds, pins and measures the page (capture/scripts/prepare.js): { pictureWidth,
// pictureHeight, docWidth, docHeight, viewportHeight, timedOut, scroller, grew, pixelRatio,
// textBands, checkMs }, textBands counted in bands of `band_rows` page rows.
PageScript prepare(long long limit_ms, bool scroll_through, long long band_rows);

// Lays the page out so that the engine's full-document picture shows the rows
// [top, top + rows) of the page at its top: { documentHeight }.
PageScript show_piece(long long top, long long rows);

// Tests only: hides the elements of `selector` after the page was measured.
PageScript leave_undrawn(const std::string& selector);

// Undoes everything the capture changed on the page and scrolls back to where the user was.
// Harmless when there is nothing to undo.
PageScript finish();

// Sets the body's inline overflowX and overflowY to these texts.
PageScript page_scrollbars(const std::string& x, const std::string& y);

}  // namespace ormelin::capture_scripts
