#include "replay.h"

#include <cstring>

namespace orvallo::testing {

WavInfo readWav(const std::filesystem::path& path) {
  const std::string bytes = readFile(path);
  EXPECT_GE(bytes.size(), 44u);
  WavInfo w;
  if (bytes.size() < 44) return w;
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  w.riff = bytes.substr(0, 4);
  w.riffSize = u32(4);
  w.wave = bytes.substr(8, 4);
  w.fmt = bytes.substr(12, 4);
  w.fmtSize = u32(16);
  w.format = u16(20);
  w.channels = u16(22);
  w.sampleRate = u32(24);
  w.byteRate = u32(28);
  w.blockAlign = u16(32);
  w.bits = u16(34);
  w.data = bytes.substr(36, 4);
  w.dataSize = u32(40);
  w.samples.resize((bytes.size() - 44) / 2);
  // An empty vector's data() may be null, which memcpy must never get, even for no bytes.
  if (!w.samples.empty()) std::memcpy(w.samples.data(), bytes.data() + 44, w.samples.size() * 2);
  return w;
}

void ReplayCapture::start(Handlers handlers) {
  if (state_->failOnStart) throw OrvalloError("The microphone could not start recording.");
  state_->handlers = std::move(handlers);
  state_->started = true;
}

void ReplayCapture::pump() {
  if (state_->stopped || state_->queued.empty()) return;
  std::vector<int16_t> samples(state_->queued.begin(), state_->queued.end());
  state_->queued.clear();
  state_->handlers.samples(samples);
}

ReplayFixture::ReplayFixture() : tmp(dir / "tmp") {
  std::filesystem::create_directories(tmp);
}

std::unique_ptr<AudioRecorder> ReplayFixture::makeRecorder(const SingleInstanceLock* lock) {
  AudioRecorderEnvironment env;
  env.clock = &clock;
  env.makeCapture = [this] {
    // Every start gets a fresh capture over the shared state.
    capture->stopped = false;
    return std::make_unique<ReplayCapture>(capture);
  };
  env.makeTimer = [this] { return std::make_unique<ManualTimer>(timer); };
  env.microphoneAuthorized = [this] { return microphoneListed; };
  env.temporaryFolder = tmp;
  env.instanceLock = lock;
  auto r = std::make_unique<AudioRecorder>(std::move(env));
  r->onMeter = [this](float level, double elapsed) { meters.push_back({level, elapsed}); };
  r->onAutoStop = [this] { ++autoStops; };
  return r;
}

void ReplayFixture::feed(int ms, int16_t amplitude) {
  const int n = ms * 16;
  for (int i = 0; i < n; ++i) {
    capture->queued.push_back(i % 2 == 0 ? amplitude : static_cast<int16_t>(-amplitude));
  }
}

void ReplayFixture::tickAt(int ms) {
  clock.advance(std::chrono::milliseconds(ms - nowMs));
  nowMs = ms;
  if (timer->active) timer->fire();
}

void ReplayFixture::runUntil(int ms, int16_t amplitude) {
  while (nowMs + 80 <= ms) {
    feed(80, amplitude);
    tickAt(nowMs + 80);
  }
}

std::vector<std::filesystem::path> ReplayFixture::recordings() const {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::directory_iterator(tmp)) found.push_back(e.path());
  return found;
}

}  // namespace orvallo::testing
