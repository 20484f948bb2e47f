bild=ImageSource("bild.png", 0, 0, 1, true, false, "RGB32")
rgb=bild.ResetMask().ConvertToRGB24().LanczosResize(40,30,src_left=-0.5,src_top=-0.5,taps=5).ConvertToYUY2().SpatialSoften(16,3,3).ConvertToYV24().ConvertToRGB32
alpha=bild.ShowAlpha().ConvertToRGB24().BicubicResize(40,30,b=0,c=0.75).ConvertToYUY2().ConvertToRGB32
rgb.mask(alpha)
ImageWriter("temp_", 0, 1, "png")
