/*
 * Builds a clip that copies its child's video information and overrides only image_type.
 */
#include "field_order_clip.h"

namespace frameserver {

FieldOrderClip::FieldOrderClip(ClipPtr child, int imageType)
    : Clip(child->videoInfo()), m_child(std::move(child))
{
    m_info.image_type = imageType;
}

} // namespace frameserver
