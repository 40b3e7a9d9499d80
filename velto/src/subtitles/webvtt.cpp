#include "velto/src/subtitles/webvtt.hpp"

#include "velto/src/subtitles/ass_reader.hpp"
#include "velto/src/subtitles/cue_block.hpp"
#include "velto/src/subtitles/srt_reader.hpp"
#include "velto/src/subtitles/subtitle_text.hpp"

namespace velto::subtitles {

namespace {

// The first line is "WEBVTT", alone or followed by a space or a tab and
// anything: exactly, case and leading white space included.
bool has_webvtt_header(std::string_view text) {
  constexpr std::string_view SIGNATURE = "WEBVTT";
  const std::string_view first_line = text.substr(0, text.find('\n'));
  if (!first_line.starts_with(SIGNATURE)) return false;
  const std::string_view rest = first_line.substr(SIGNATURE.size());
  return rest.empty() || rest.front() == ' ' || rest.front() == '\t';
}

}  // namespace

std::expected<std::string, SubtitleError> convert_subtitles_to_webvtt(std::string_view bytes) {
  auto text = decode_subtitle_text(bytes);
  if (!text || has_webvtt_header(*text)) return text;

  WebvttWriter writer(text->size());
  if (has_events_section(*text)) {
    read_ass_cues(*text, writer);
    // An ASS file whose events all have empty text (a sign track whose every
    // event is a drawing, a placeholder track) is a track with nothing to
    // show, not a broken file: the player gets a document of no cue.
    return std::move(writer).finish(WithoutCues::EmptyWhenTimed);
  }
  read_srt_cues(*text, writer);
  return std::move(writer).finish();
}

}  // namespace velto::subtitles
