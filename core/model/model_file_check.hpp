#pragma once
// Reads a whisper model file's structure before whisper.cpp does: whisper.cpp 1.9.1 trusts
// its headers (short reads, tensor headers of more than four dimensions, f32 convolutions)
// and can crash on them.
#include <filesystem>

#include "core/common/result.hpp"

namespace velmora::model {

Status check_model_file(const std::filesystem::path& path);

}  // namespace velmora::model
