"""The two networks in the form the nnedi3 plug-in evaluates them, as torch modules."""
import torch
from torch import nn

WINDOW = {0: (8, 6), 1: (16, 6), 2: (32, 6), 3: (48, 6), 4: (8, 4), 5: (16, 4), 6: (32, 4)}
NEURONS = {0: 16, 1: 32, 2: 64, 3: 128, 4: 256}
FLAT_VARIANCE = 2.0 ** -23


class Predictor(nn.Module):
    """y = mean + 5 sigma * sum(softmax(z_soft) * elliott(z_ell)), z = W (x - mean)/sigma + b.

    The statistics are those of the plug-in (population variance; a flat window returns its
    mean), so the trained weights export unchanged.
    """

    def __init__(self, nsize=0, nns=4):
        super().__init__()
        self.nsize, self.nns = nsize, nns
        width, height = WINDOW[nsize]
        self.inputs = width * height
        self.neurons = NEURONS[nns]
        self.linear = nn.Linear(self.inputs, 2 * self.neurons)
        with torch.no_grad():
            self.linear.weight.mul_(0.5)
            self.linear.bias.zero_()

    def forward(self, x):
        mean = x.mean(dim=1, keepdim=True)
        var = (x * x).mean(dim=1, keepdim=True) - mean * mean
        flat = var <= FLAT_VARIANCE
        sigma = torch.where(flat, torch.zeros_like(var), torch.sqrt(var.clamp_min(FLAT_VARIANCE)))
        inv = torch.where(flat, torch.zeros_like(var), 1.0 / sigma.clamp_min(1e-3))
        z = self.linear((x - mean) * inv)
        soft, ell = z[:, : self.neurons], z[:, self.neurons :]
        weights = torch.softmax(soft.clamp(-80, 80), dim=1)
        value = (weights * (ell / (1 + ell.abs()))).sum(dim=1, keepdim=True)
        return (mean + 5 * sigma * value).squeeze(1)

    def export_floats(self):
        """Record layout: softmax weights, elliott weights (neuron-major), softmax biases,
        elliott biases."""
        w = self.linear.weight.detach().double().numpy()
        b = self.linear.bias.detach().double().numpy()
        return list(w.reshape(-1)) + list(b)


class PredictorPair(nn.Module):
    """qual=2: the plug-in averages two predictors. Trained on that mean, the two can divide the
    work between them rather than each learning the same function alone."""

    def __init__(self, nsize=0, nns=4):
        super().__init__()
        self.nsize, self.nns = nsize, nns
        self.nets = nn.ModuleList([Predictor(nsize, nns), Predictor(nsize, nns)])

    def forward(self, x):
        return 0.5 * (self.nets[0](x) + self.nets[1](x))


class Prescreener(nn.Module):
    """64 -> 4 -> 4 over a 16x4 window for four pixels; pixel i goes to cubic when o_i > 0.

    The first layer sees (x - window mean) / 127.5, as the plug-in computes it with the mean
    folded into the weights."""

    def __init__(self):
        super().__init__()
        self.hidden = nn.Linear(64, 4)
        self.out = nn.Linear(4, 4)

    # Textures that matter differ by a few levels, i.e. inputs of ~0.02 after the division by
    # 127.5; the first layer learns in units 32 times larger so that plain Adam steps reach the
    # weights it needs. The export multiplies the factor back in.
    INPUT_GAIN = 32.0

    def forward(self, x):
        x = (x - x.mean(dim=1, keepdim=True)) * (self.INPUT_GAIN / 127.5)
        h = self.hidden(x)
        a = h / (1 + h.abs())
        return self.out(a)

    def export_floats(self, level_offset=0.0):
        """Block B layout: first layer interleaved by 8, its biases, second layer input-major,
        its biases (shifted by level_offset: a lower bias sends more pixels to the predictor)."""
        w = self.hidden.weight.detach().double().numpy() * self.INPUT_GAIN  # [j, k]
        floats = [0.0] * 280
        for j in range(4):
            for k in range(64):
                floats[32 * (k // 8) + 8 * j + (k % 8)] = float(w[j, k])
        floats[256:260] = [float(v) for v in self.hidden.bias.detach().double()]
        u = self.out.weight.detach().double().numpy()  # [i, j]
        for j in range(4):
            for i in range(4):
                floats[260 + 4 * j + i] = float(u[i, j])
        floats[276:280] = [float(v) + level_offset for v in self.out.bias.detach().double()]
        return floats


def predictor_windows(patches, nsize=0):
    """(B, 6, 16) patches -> (4B, N) windows of the four new pixels, pixel-major per patch."""
    width, height = WINDOW[nsize]
    top = (6 - height) // 2
    left = 6 - (width // 2 - 1)  # patch column 6 is x0
    assert left >= 0 and left + 3 + width <= 16, "window wider than a patch"
    rows = patches[:, top : top + height, :]
    cols = [rows[:, :, left + i : left + i + width] for i in range(4)]
    return torch.stack(cols, dim=1).reshape(patches.shape[0] * 4, height * width)


def prescreener_windows(patches):
    return patches[:, 1:5, :].reshape(patches.shape[0], 64)


def cubic(patches):
    """The plug-in's cubic value of the four pixels, (B, 4)."""
    p = patches[:, 1:5, 6:10]
    c = (19 * (p[:, 1] + p[:, 2]) - 3 * (p[:, 0] + p[:, 3]) + 16)
    return torch.clamp(torch.div(c, 32, rounding_mode="floor"), 0, 255)
