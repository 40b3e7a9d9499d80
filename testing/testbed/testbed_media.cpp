/*
 * Builds a small HLS stream with subtitles on disk, and offers the helpers to read it back and
 * label it. make_testbed_media runs ffmpeg in the given folder, then edits the master playlist it
 * left there, then adds the subtitle files. Each step returns its error as text and stops the
 * rest, so a failed call can leave a partly filled folder. TemporaryFolder supplies a fresh folder
 * and deletes it with its contents when its last owner goes.
 */
#include "testing/testbed/testbed_media.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace nalvo::testing {

namespace fs = std::filesystem;

namespace {

// `seconds` of a test pattern and two tones, encoded once for each
// quality; the audio goes into renditions of its own, as anime sources
// carry their sub and dub tracks.
std::vector<std::string> ffmpeg_arguments(unsigned seconds) {
  const std::string duration = ":duration=" + std::to_string(seconds);
  // Mapping 0:v twice gives the two video qualities. A keyframe interval of 50 frames at 25 fps is
  // 2 seconds, equal to hls_time, and scene-cut keyframes are off, so segments can be cut evenly:
  // 60 seconds make 30 per rendition. Changing the rate, -g or -hls_time alone breaks that match.
  return {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
      "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25" + duration,
      "-f", "lavfi", "-i", "sine=frequency=440" + duration,
      "-f", "lavfi", "-i", "sine=frequency=660" + duration,
      "-map", "0:v", "-map", "0:v", "-map", "1:a", "-map", "2:a",
      "-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline",
      "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
      "-b:v:0", "300k", "-s:v:0", "640x360", "-b:v:1", "150k", "-s:v:1", "426x240",
      "-c:a", "aac", "-b:a", "64k", "-ac", "2",
      "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
      "-hls_segment_filename", "stream_%v/seg%d.ts", "-master_pl_name", "master.m3u8",
      "-var_stream_map",
      "v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud,language:en,name:en,default:yes "
      "a:1,agroup:aud,language:ja,name:ja",
      "stream_%v/index.m3u8",
  };
}

// Runs ffmpeg in `folder` without a shell: a fixed argument list, nothing
// taken from outside.
std::expected<void, std::string> run_ffmpeg(const fs::path& folder, unsigned seconds) {
  std::vector<std::string> arguments = ffmpeg_arguments(seconds);
  // These pointers refer into `arguments`, which must stay alive and unchanged until the spawn;
  // the list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The output names are relative, so the child must start inside `folder`, which has to exist
  // already.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Its own output must not mix with the port line on our stdout.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (spawned != 0) return std::unexpected("cannot start ffmpeg: " + std::string(std::strerror(spawned)));
  int status = 0;
  // A signal can interrupt the wait; only EINTR is retried, so the child is still reaped.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected("cannot wait for ffmpeg: " + std::string(std::strerror(errno)));
  }
  // A child killed by a signal has no exit status and counts as failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected("ffmpeg failed");
  return {};
}


std::expected<void, std::string> write_text(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Writes are buffered, so a full disk may only show at the flush. The same check catches a file
  // that did not open.
  if (!out.flush()) return std::unexpected("cannot write " + file.string());
  return {};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// ffmpeg names the renditions after their stream numbers; a player shows
// NAME, so give them the names a provider would.
std::expected<void, std::string> name_audio_renditions(const fs::path& master) {
  auto text = read_text(master);
  if (!text) return std::unexpected(text.error());
  replace_all(*text, "NAME=\"audio_2\"", "NAME=\"English\"");
  replace_all(*text, "NAME=\"audio_3\"", "NAME=\"Japanese\"");
  return write_text(master, *text);
}

// The last cue ends at 5.5 seconds, so a shorter clip never shows it in full. The ASS track below
// uses the same times, written in hundredths: 0:00:02.50 is 00:00:02,500 here.
constexpr std::string_view kSrt =
    "1\n"
    "00:00:00,500 --> 00:00:02,000\n"
    "Hello from the testbed\n"
    "\n"
    "2\n"
    "00:00:02,500 --> 00:00:05,500\n"
    "<i>A second line</i>\n";

constexpr std::string_view kAss =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 640\n"
    "PlayResY: 360\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, Bold, Italic, Alignment, MarginL, MarginR, MarginV\n"
    "Style: Default,Arial,20,&H00FFFFFF,0,0,2,10,10,10\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.50,0:00:02.00,Default,,0,0,0,,こんにちは\n"
    "Dialogue: 0,0:00:00.50,0:00:02.00,Default,,0,0,0,,{\\an8}上の看板\n"
    "Dialogue: 0,0:00:02.50,0:00:05.50,Default,,0,0,0,,{\\i1}Second line{\\i0}\\NSplit in two\n";

}  // namespace

std::expected<void, std::string> make_testbed_media(const fs::path& folder, unsigned seconds) {
  // This has to come first, since the renaming step reads the master.m3u8 that ffmpeg writes.
  if (auto made = run_ffmpeg(folder, seconds); !made) return made;
  if (auto named = name_audio_renditions(folder / "master.m3u8"); !named) return named;
  std::error_code ec;
  fs::create_directories(folder / "subs", ec);
  if (ec) return std::unexpected("cannot create " + (folder / "subs").string() + ": " + ec.message());
  if (auto srt = write_text(folder / "subs" / "en.srt", kSrt); !srt) return srt;
  return write_text(folder / "subs" / "ja.ass", kAss);
}

// The match is case-sensitive and uses only the last extension; anything unlisted is sent as plain
// bytes.
std::string_view media_content_type(const fs::path& file) {
  const auto ext = file.extension().string();
  if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
  if (ext == ".ts") return "video/mp2t";
  if (ext == ".srt") return "application/x-subrip";
  if (ext == ".ass") return "text/x-ssa";
  return "application/octet-stream";
}

std::expected<std::string, std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::ostringstream text;
  // An empty file sets a failure flag on `text`, but str() still returns an empty string, so it is
  // no error.
  text << in.rdbuf();
  return text.str();
}

// An unreadable file gives the same empty string as an empty one; callers that must tell them
// apart need read_text.
std::string read_media_file(const fs::path& file) { return read_text(file).value_or(std::string()); }

std::expected<TemporaryFolder, std::string> TemporaryFolder::create() {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "nalvo-testbed-XXXXXX").string();
  if (ec) return std::unexpected("no temporary folder: " + ec.message());
  // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("cannot create " + pattern + ": " + std::strerror(errno));
  }
  return TemporaryFolder(fs::path(pattern));
}

// Emptying the source leaves one owner. Without it, the temporary moved into create()'s result
// could delete the folder on destruction.
TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace nalvo::testing
