// effort_costs FILE...
//
// For the time budget's cost figures (deflate_parts.cpp): packs each file at
// each of the plan's efforts on this thread, cut in parts as the plan cuts
// them, and prints the speed figure, then one line per file and effort: the
// file, its size, whether it looks random (1), the effort (a libdeflate
// level, or 100 + zopfli's iterations), its split points, its parts, the
// stream's bytes and the seconds it took. The files are read whole before
// the speed figure is taken, as oldzip reads them before it takes its own:
// a figure taken on a core that has not yet worked comes out lower. A cost
// is seconds x speed x 1e6 / size; oldzip's workers add the reading and CRC
// of each part.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "deflate_parts.h"
#include "inputs.h"

int main(int argc, char** argv) {
  std::vector<std::string> contents;
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[a]);
      return 1;
    }
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::printf("speed %.3f\n", measure_speed());
  for (size_t f = 0; f < contents.size(); ++f) {
    const std::string& data = contents[f];
    std::vector<uint64_t> counts(256, 0);
    for (unsigned char c : data) ++counts[c];
    const bool plain = looks_random(counts, data.size());
    for (const PlanEffort& effort : plan_efforts()) {
      const size_t grid = part_size(effort.encoder);
      const auto start = std::chrono::steady_clock::now();
      PartJoiner joiner;
      std::string out;
      size_t parts = 0;
      uint64_t offset = 0;
      do {
        DeflateWorkspace workspace(effort.encoder, effort.zopfli, effort.level);
        const size_t history = part_history(effort.encoder, offset);
        const size_t length = static_cast<size_t>(std::min<uint64_t>(grid, data.size() - offset));
        DeflateBits bits;
        if (!workspace.compress(std::string_view(data).substr(offset - history, history + length), history,
                                offset + length == data.size(), &bits)) {
          std::fprintf(stderr, "%s: the encoder failed\n", argv[f + 1]);
          return 1;
        }
        joiner.append(bits);
        joiner.take_whole_bytes(&out);
        ++parts;
        offset += length;
      } while (offset < data.size());
      out += joiner.finish();
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%s\t%zu\t%d\t%d\t%d\t%zu\t%zu\t%.6f\n", argv[f + 1], data.size(), plain ? 1 : 0,
                  effort.encoder == Encoder::kZopfli ? 100 + effort.zopfli.iterations : effort.level,
                  effort.zopfli.split_points, parts, out.size(), took);
    }
  }
  return 0;
}
