#pragma once
// Two numeric helpers: the colour of visible light of a wavelength (used
// to colour the pitch classes) and the base-2 logarithm. Pure; any thread.
namespace taviro {

struct RGBColour {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
};

// Each channel in 0..1; black outside 380..780 nm.
void wavelengthToRGB(RGBColour& colour, double wavelengthNm);

// log2(x); for x <= 0 the natural logarithm's own result (minus infinity,
// not a number) with errno as the logarithm set it.
double logBase2(double x);

}  // namespace taviro
