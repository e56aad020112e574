#include "inference/audio/audio_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/errors.h"
#include "platform/files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace orvallo::audio {
namespace {

struct Descriptor {
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  ~Descriptor() { ::close(fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};
struct InputFreer {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFreer {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::string ffmpegReason(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what, int code) {
  throw AudioFileError("Could not read the audio file \"" + path.string() + "\": " + what +
                       (code < 0 ? " (" + ffmpegReason(code) + ")" : ""));
}

[[noreturn]] void failNotAudio(const std::filesystem::path& path) {
  throw NotAudioFileError("The file \"" + path.string() +
                          "\" is not an audio file that can be read.");
}

// FFmpeg reads the file through the descriptor that was checked to be a regular file, so
// nothing swapped in at the same path afterwards (a FIFO that would block) is ever opened.
int readInput(void* opaque, uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seekInput(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// Resamples to 16 kHz float while keeping the channels; the channels are averaged afterwards
// so that the mix does not depend on the resampler's own down-mixing matrix.
class Converter {
 public:
  Converter(const std::filesystem::path& path, const AVCodecContext& codec) : path_(path) {
    channels_ = codec.ch_layout.nb_channels;
    if (channels_ < 1) fail(path, "the audio stream has no channels", 0);
    AVChannelLayout layout;
    if (codec.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&layout, channels_);
    } else {
      av_channel_layout_copy(&layout, &codec.ch_layout);
    }
    SwrContext* swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, kSampleRate, &layout,
                                 codec.sample_fmt, codec.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    swr_.reset(swr);
    if (rc < 0 || !swr) fail(path, "the resampler could not be set up", rc);
    rc = swr_init(swr_.get());
    if (rc < 0) fail(path, "the resampler could not be set up", rc);
  }

  // A decoded frame, or nullptr to flush what the resampler still holds.
  void push(const AVFrame* frame, std::vector<float>& out) {
    const int inCount = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(swr_.get(), inCount);
    if (capacity < 0) fail(path_, "resampling failed", capacity);
    buffer_.resize(static_cast<size_t>(capacity + 1) * static_cast<size_t>(channels_));
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(buffer_.data())};
    const int made =
        swr_convert(swr_.get(), outPlanes, capacity + 1,
                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inCount);
    if (made < 0) fail(path_, "resampling failed", made);
    for (int i = 0; i < made; ++i) {
      float sum = 0;
      for (int c = 0; c < channels_; ++c) sum += buffer_[static_cast<size_t>(i * channels_ + c)];
      // NaN or infinite samples would reach the recognisers as silence or garbage.
      if (!std::isfinite(sum)) fail(path_, "the audio holds samples that are not numbers", 0);
      out.push_back(sum / static_cast<float>(channels_));
    }
  }

 private:
  const std::filesystem::path& path_;
  int channels_ = 0;
  std::unique_ptr<SwrContext, SwrFreer> swr_;
  std::vector<float> buffer_;
};

}  // namespace

std::vector<float> decodeAudioFile(const std::filesystem::path& path, std::stop_token stop,
                                   std::size_t maxSamples) {
  // FFmpeg's own log lines would reach the user's terminal; every failure is reported by
  // the error thrown instead.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  // Only a regular file is handed on: FFmpeg's own open of a FIFO waits for a writer for
  // good, and a device may never end.
  std::error_code openError;
  const int fd = files::openRegularFile(path, openError);
  if (fd < 0) fail(path, "the file could not be opened", AVERROR(openError.value()));
  Descriptor descriptor(fd);
  constexpr int kInputBufferBytes = 65536;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kInputBufferBytes));
  if (!buffer) fail(path, "out of memory", 0);
  std::unique_ptr<AVIOContext, InputFreer> input(avio_alloc_context(
      buffer, kInputBufferBytes, 0, &descriptor.fd, readInput, nullptr, seekInput));
  if (!input) {
    av_free(buffer);
    fail(path, "out of memory", 0);
  }
  AVFormatContext* rawFormat = avformat_alloc_context();
  if (!rawFormat) fail(path, "out of memory", 0);
  rawFormat->pb = input.get();
  // The path still names the file, for the formats that are told by their extension.
  int rc = avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr);
  if (rc == AVERROR_INVALIDDATA) failNotAudio(path);
  if (rc < 0) fail(path, "the file could not be opened", rc);
  // Declared after the input it reads from: closed first.
  std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
  rc = avformat_find_stream_info(format.get(), nullptr);
  if (rc < 0) fail(path, "the file's streams could not be read", rc);

  const AVCodec* decoder = nullptr;
  const int streamIndex =
      av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (streamIndex < 0 || !decoder) failNotAudio(path);

  std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
  if (!codec) fail(path, "out of memory", 0);
  rc = avcodec_parameters_to_context(codec.get(), format->streams[streamIndex]->codecpar);
  if (rc < 0) fail(path, "the audio stream's parameters are not usable", rc);
  rc = avcodec_open2(codec.get(), decoder, nullptr);
  if (rc < 0) fail(path, "the audio could not be decoded", rc);
  if (codec->sample_rate <= 0) fail(path, "the audio stream has no sample rate", 0);
  // Well above any real recording; larger values come from damaged or crafted headers.
  constexpr int kHighestSampleRate = 768000;
  if (codec->sample_rate > kHighestSampleRate)
    fail(path, "the audio stream's sample rate is not usable", 0);

  Converter converter(path, *codec);
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) fail(path, "out of memory", 0);

  std::vector<float> samples;
  auto checkLength = [&] {
    if (samples.size() > maxSamples)
      throw AudioTooLongError("The audio file \"" + path.string() + "\" is longer than allowed.");
  };
  auto drain = [&] {
    for (;;) {
      const int got = avcodec_receive_frame(codec.get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      if (got < 0) fail(path, "the audio could not be decoded", got);
      converter.push(frame.get(), samples);
      av_frame_unref(frame.get());
      checkLength();
    }
  };

  for (;;) {
    throwIfCancelled(stop);
    rc = av_read_frame(format.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) fail(path, "the file could not be read", rc);
    if (packet->stream_index == streamIndex) {
      const int sent = avcodec_send_packet(codec.get(), packet.get());
      av_packet_unref(packet.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) fail(path, "the audio could not be decoded", sent);
      drain();
    } else {
      av_packet_unref(packet.get());
    }
  }
  avcodec_send_packet(codec.get(), nullptr);
  drain();
  converter.push(nullptr, samples);
  checkLength();
  return samples;
}

}  // namespace orvallo::audio
