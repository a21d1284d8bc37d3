// The shared values over the mapped file, through std::atomic_ref so that
// both processes see whole values.
#include "today/glintpane_shared_data.h"

#include <atomic>

#include "platform/hub/single_instance.h"
#include "platform/shared_section.h"

std::unique_ptr<GlintpaneSharedData> GlintpaneSharedData::Open(const std::string& folder) {
  const std::string where = folder.empty() ? platform::InstanceRuntimeFolder() : folder;
  auto section = platform::SharedSection::Open(where, FileName(), kSize);
  if (!section) return nullptr;
  return std::unique_ptr<GlintpaneSharedData>(new GlintpaneSharedData(std::move(section)));
}

std::string GlintpaneSharedData::FileName() {
  return "glintpane-" + platform::SettingsFolderDigest() + ".state";
}

GlintpaneSharedData::GlintpaneSharedData(std::unique_ptr<platform::SharedSection> section)
    : section_(std::move(section)) {}

GlintpaneSharedData::~GlintpaneSharedData() = default;

int32_t& GlintpaneSharedData::Word(size_t offset) const {
  // The mapping is page aligned and the offsets are multiples of 4.
  return *reinterpret_cast<int32_t*>(section_->data() + offset);
}

int32_t GlintpaneSharedData::status() const { return std::atomic_ref<int32_t>(Word(kStatusOffset)).load(); }

int32_t GlintpaneSharedData::unread() const { return std::atomic_ref<int32_t>(Word(kUnreadOffset)).load(); }

bool GlintpaneSharedData::refresh_requested() const {
  return std::atomic_ref<uint8_t>(section_->data()[kRefreshOffset]).load() != 0;
}

void GlintpaneSharedData::SetStatus(int32_t status) {
  std::atomic_ref<int32_t>(Word(kStatusOffset)).store(status);
}

void GlintpaneSharedData::AddUnread(int32_t delta) {
  // Wraps like the 32-bit value it stands for instead of overflowing.
  std::atomic_ref<int32_t> count(Word(kUnreadOffset));
  int32_t old = count.load();
  while (!count.compare_exchange_weak(
      old, static_cast<int32_t>(static_cast<uint32_t>(old) + static_cast<uint32_t>(delta)))) {
  }
}

void GlintpaneSharedData::SetUnread(int32_t count) {
  std::atomic_ref<int32_t>(Word(kUnreadOffset)).store(count);
}

void GlintpaneSharedData::RequestRefresh() {
  std::atomic_ref<uint8_t>(section_->data()[kRefreshOffset]).store(1);
}

bool GlintpaneSharedData::TakeRefresh() {
  return std::atomic_ref<uint8_t>(section_->data()[kRefreshOffset]).exchange(0) != 0;
}
