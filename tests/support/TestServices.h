#pragma once

class ApplicationSettings;
class TorrentManager;

namespace vexo::test {

// The settings store and the torrent engine a test works with, built on first use over the
// test's application directory the way the program builds them. The reset functions drop
// them, so that the next use reads config.ini, ".ses_state" and the resume data anew, as a
// restarted program would; the engine goes before the store it was built from.
ApplicationSettings &settings();
void resetSettings();
TorrentManager &engine();
void resetEngine();

} // namespace vexo::test
