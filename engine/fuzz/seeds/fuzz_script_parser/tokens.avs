# comment \
/* block
comment */ [* nested [* deeper *] *]
a = """say "hi" """
b = "C:\a\b.png"
c = $FF
d = 1.
e = .5
f = -3
g = a.f().g.h(1, x=2)
ImageSource("x%06d.png", 0, 10, 24.5) \
  .LanczosResize(100,
\ 200, src_left=-0.5, taps=5)
return g
__END__
anything here ( "
