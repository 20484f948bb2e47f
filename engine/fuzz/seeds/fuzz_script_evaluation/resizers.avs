c = ImageReader("f%03d.png", 2, 4, 25.5, pixel_type="rgb24")
c.PointResize(3, 50).Spline16Resize(20, 9, 1, 1, -1, -1).GaussResize(7, 7, p=12).SincResize(30, 3, taps=9)
Spline36Resize(11, 4).Spline64Resize(31, 17).BlackmanResize(5, 5, taps=2).BilinearResize(9, 9)
return last.ConvertToYV24.Lanczos4Resize(12, 12).ConvertToRGB32.ImageWriter("", 0, -2, "PNG")
