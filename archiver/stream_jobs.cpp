/*
 * Makes a file's bzip2 or LZMA stream on one thread while another takes it, within a bounded
 * amount of memory. make_stream reads, checks and encodes chunk by chunk and puts the output into
 * the channel, from which the writer takes it until the channel is closed and empty. One mutex
 * guards the channel's state and one condition variable wakes both sides, so every change to that
 * state notifies all waiters.
 */
#include "stream_jobs.h"

#include <algorithm>

#include "zip_format.h"

uint64_t stream_job_memory(StreamMethod method, uint64_t size, int preset) {
  const uint64_t chunk = std::min<uint64_t>(size, kStreamChunk);
  // The channel's bytes, the chunk being filled (up to one more chunk's
  // worth) and the input chunk.
  return stream_encoder_memory(method, size, preset) + chunk + 2 * kChannelBytes;
}

bool StreamChannel::put(std::string chunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Room is tested before the new chunk is counted, so a chunk larger than the capacity still gets
  // in once held_ is below it, instead of waiting for ever.
  changed_.wait(lock, [&] { return abandoned_ || held_ < capacity_; });
  if (abandoned_) return false;
  held_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

void StreamChannel::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool StreamChannel::take(std::string* chunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !chunks_.empty(); });
  if (chunks_.empty()) return false;
  *chunk = std::move(chunks_.front());
  chunks_.pop_front();
  held_ -= chunk->size();
  changed_.notify_all();
  return true;
}

void StreamChannel::widen(size_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_ = std::max(capacity_, capacity);
  changed_.notify_all();
}

void StreamChannel::abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  abandoned_ = true;
  chunks_.clear();
  held_ = 0;
  changed_.notify_all();
}

platform::Status make_stream(StreamMethod method, uint64_t size, uint32_t crc, const ChunkReader& read,
                        StreamChannel* channel, int preset) {
  // Closes the channel on every return, failures included; without it a writer in take would wait
  // for ever after an error.
  struct Closer {
    StreamChannel* channel;
    ~Closer() { channel->close(); }
  } closer{channel};
  using platform::Status;
  const Status failed = Status::error(method == StreamMethod::kBzip2 ? "bzip2 failed" : "LZMA failed");
  std::unique_ptr<StreamEncoder> encoder = make_stream_encoder(method, size, preset);
  if (!encoder) return failed;
  std::string in, out;
  uint32_t read_crc = 0;
  for (uint64_t done = 0; done < size;) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kStreamChunk, size - done));
    if (Status read_status = read(done, length, &in); !read_status) return read_status;
    if (in.size() != length) return Status::error("changed while being packed");
    read_crc = crc32_update(read_crc, in);
    done += length;
    if (!encoder->add(in, &out)) return failed;
    // Whole steps of the channel go out; the rest waits for more.
    if (out.size() >= kChannelBytes / 2) {
      if (!channel->put(std::move(out))) return Status::error("abandoned");
      out.clear();
    }
  }
  // A change that keeps the length shows only here, when earlier chunks may already have gone out,
  // so the writer must heed the returned status and not take a closed channel for a complete
  // stream.
  if (read_crc != crc) return Status::error("changed while being packed");
  if (!encoder->finish(&out)) return failed;
  if (!out.empty() && !channel->put(std::move(out))) return Status::error("abandoned");
  return {};
}
