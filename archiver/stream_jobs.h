// The bzip2 and LZMA jobs of the archiver's pipeline: a worker makes an
// entry's stream a chunk at a time and hands the chunks to the writer
// through a channel that holds at most kChannelBytes, so that neither the
// file nor its stream is ever held whole, whatever their size.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "method_streams.h"

// The input read at a time, and the stream bytes a channel holds at most.
constexpr size_t kStreamChunk = 1u << 20;
constexpr size_t kChannelBytes = 1u << 20;

// The memory a job of `method` on a file of `size` bytes holds while it
// runs: its encoder, the chunk read, the chunks waiting in its channel and
// the one being made (LZMA at `preset`, see kLzmaBest).
uint64_t stream_job_memory(StreamMethod method, uint64_t size, int preset = kLzmaBest);

class StreamChannel {
 public:
  // Hands a chunk to the writer, waiting while the channel is full.
  // Returns false when the writer has given up (see abandon).
  bool put(std::string chunk);
  // The end of the stream: no more chunks.
  void close();
  // Takes the next chunk into *chunk, waiting for one; false once the
  // channel is closed and empty.
  bool take(std::string* chunk);
  // The writer will take no more: put returns false from now on.
  void abandon();
  // Holds up to `capacity` bytes (kChannelBytes until told), for a stream
  // started far ahead of the writer.
  void widen(size_t capacity);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  size_t held_ = 0, capacity_ = kChannelBytes;
  bool closed_ = false, abandoned_ = false;
};

// Reads up to `length` bytes at `offset` of the file into *out.
using ChunkReader = std::function<platform::Status(uint64_t offset, size_t length, std::string* out)>;

// Makes the stream of a file of `size` bytes with CRC-32 `crc` (as first
// read; LZMA at `preset`), read through `read` a chunk at a time, into the channel, and
// closes it. Fails with what went wrong: a read, the encoder, a file whose
// bytes are no longer those first read ("changed while being packed"), a
// writer that gave up.
platform::Status make_stream(StreamMethod method, uint64_t size, uint32_t crc, const ChunkReader& read,
                        StreamChannel* channel, int preset = kLzmaBest);
