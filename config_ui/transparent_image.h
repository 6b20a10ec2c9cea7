// transparent_image.h - CTransparentImage, a picture control whose white
// pixels let the dialog's background show (the picture is drawn through a
// mask made with white as the background colour). Without a picture it
// draws as any picture control.
#pragma once

#include "platform/ui/standard_controls.h"

class CTransparentImage : public CStatic {
public:
    static constexpr uint32_t kTransparentColour = 0xFFFFFF;
    CTransparentImage() : CStatic(ControlKind::Image) { SetTransparentColour(kTransparentColour); }
};
