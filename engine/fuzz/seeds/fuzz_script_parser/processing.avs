LoadPlugin("/opt/skalora/data/nnedi3.so")
LoadPlugin("/opt/skalora/data/aWarpSharp.so")
bild=ImageSource("/home/a/katze.png", 0, 0, 1, true, false, "RGB32")
rgb=bild.ResetMask().ConvertToRGB24().nnedi3_rpow2(rfactor=4,nsize=0,nns=4,qual=2,etype=0,pscrn=2,cshift="LanczosResize",fwidth=626,fheight=500,ep0=5).ConvertToYUY2().SpatialSoften(16,3,3).ConvertToYV24().aWarpSharp2(thresh=128, blur=2, type=0, depth=10, chroma=4).ConvertToRGB32
alpha=bild.ShowAlpha().ConvertToRGB24().nnedi3_rpow2(rfactor=4,nsize=0,nns=4,qual=2,etype=0,pscrn=2,cshift="LanczosResize",fwidth=626,fheight=500,ep0=5).ConvertToRGB32
rgb.mask(alpha)
ImageWriter("temp_", 0, 1, "png")
