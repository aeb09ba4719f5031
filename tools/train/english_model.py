"""The English-word network exactly as the worker evaluates it, in float32, and its export to the
worker's twenty parameter files.

The worker feeds the prepared 128 x 32 picture unscaled (0 to 255); the model here reads it
divided by 255, and the export folds that factor into the first kernel, which gives the same
pass up to float32 rounding.
"""
import os

import numpy as np
import torch
from torch import nn

# Channels of the four stages (each a 1 x 3 then a 3 x 1 convolution, then a 2 x 2 pooling), the
# first dense layer's width and the word attribute count.
CHANNELS = (32, 64, 128, 256)
HIDDEN = 2048
ATTRIBUTES = 780
INPUT_SCALE = 1.0 / 255.0

# Parameter file of every tensor, in load order.
FILES = {
    "W_conv1_1x3": "73376978171733413814", "B_conv1_1x3": "99473664548979887342",
    "W_conv1_3x1": "37845957595891379636", "B_conv1_3x1": "29648736517393677236",
    "W_conv2_1x3": "34992598882279964512", "B_conv2_1x3": "49263652765834159865",
    "W_conv2_3x1": "31885819857873133939", "B_conv2_3x1": "96734278169322165525",
    "W_conv3_1x3": "18368451275329729317", "B_conv3_1x3": "63569915511322623634",
    "W_conv3_3x1": "29492493981823213951", "B_conv3_3x1": "87613636816869899583",
    "W_conv4_1x3": "28857933538615691918", "B_conv4_1x3": "56154926427686123294",
    "W_conv4_3x1": "98819636194376156221", "B_conv4_3x1": "43899136719797262385",
    "W_fc1": "13486165565851836484", "B_fc1": "23448611269465178497",
    "W_fc2": "46684635461591365325", "B_fc2": "48726934282558346758",
}


class EnglishNet(nn.Module):
    def __init__(self, dropout=0.3):
        super().__init__()
        self.wide = nn.ModuleList()
        self.tall = nn.ModuleList()
        cin = 1
        for c in CHANNELS:
            # Torch pictures are [rows, columns]: a 1 x 3 kernel (1 row, 3 columns) runs along the
            # width as the worker's does.
            self.wide.append(nn.Conv2d(cin, c, (1, 3), padding=(0, 1)))
            self.tall.append(nn.Conv2d(c, c, (3, 1), padding=(1, 0)))
            cin = c
        # The dense layers as convolutions over the whole last activation (2 rows, 8 columns) and
        # over one pixel: the same sums, but Debian's torch runs them through its fast convolution
        # code where its plain matrix product is slow.
        self.fc1 = nn.Conv2d(cin, HIDDEN, (2, 8))
        self.fc2 = nn.Conv2d(HIDDEN, ATTRIBUTES, 1)
        # Only while training; the worker's pass has none.
        self.drop = nn.Dropout(dropout)

    def forward(self, x):
        """The 780 logits of pictures x ([N, 1, 32, 128], the prepared bytes as floats)."""
        x = x * INPUT_SCALE
        for wide, tall in zip(self.wide, self.tall):
            x = torch.relu(wide(x))
            # Pooling before the ReLU gives the same values (the ReLU keeps order).
            x = torch.relu(nn.functional.max_pool2d(tall(x), 2))
        return self.fc2(self.drop(torch.relu(self.fc1(self.drop(x))))).flatten(1)


def network_input(prepared):
    """Prepared pictures (uint8 [N, 32, 128], rows) as the model reads them."""
    return torch.from_numpy(prepared).float().unsqueeze(1)


def tensors(model):
    """{name: float32 array in the file's order}, the input scale folded into the first kernel."""
    t = {}
    for k, (wide, tall) in enumerate(zip(model.wide, model.tall), 1):
        for conv, tag in ((wide, "1x3"), (tall, "3x1")):
            w = conv.weight.detach()
            if k == 1 and tag == "1x3":
                w = w * INPUT_SCALE
            # [KH][KW][Cin][Cout]
            t["W_conv%d_%s" % (k, tag)] = w.permute(2, 3, 1, 0).contiguous().numpy().astype(np.float32)
            t["B_conv%d_%s" % (k, tag)] = conv.bias.detach().numpy().astype(np.float32)
    for fc in ("fc1", "fc2"):
        layer = getattr(model, fc)
        # [Nin][Nout], the input listed by row, column, channel as the worker flattens it.
        w = layer.weight.detach().permute(2, 3, 1, 0).reshape(-1, layer.weight.shape[0])
        t["W_" + fc] = w.contiguous().numpy().astype(np.float32)
        t["B_" + fc] = layer.bias.detach().numpy().astype(np.float32)
    return t


def export(model, folder):
    """Writes the twenty files into folder; returns their names."""
    os.makedirs(folder, exist_ok=True)
    names = []
    for name, arr in tensors(model).items():
        flat = arr.ravel()
        if not np.all(np.isfinite(flat)):
            raise SystemExit("english: %s holds a value that is not finite" % name)
        fname = FILES[name] + ".csv"
        # Numbers and commas only, no final line break; each number the shortest text that reads
        # back to the same float32 (numpy's repr of a float32; an exponent for the tiny ones).
        with open(os.path.join(folder, fname), "w") as f:
            f.write(",".join(map(repr, flat)))
        names.append(fname)
    return names


def load(model, folder):
    """Sets the model's tensors from the parameter files of folder (the inverse of export)."""
    arrays = {}
    for name, arr in tensors(model).items():
        with open(os.path.join(folder, FILES[name] + ".csv")) as f:
            flat = np.fromstring(f.read(), dtype=np.float64, sep=",")
        if flat.size != arr.size:
            raise SystemExit("english: %s holds %d numbers, not %d" % (name, flat.size, arr.size))
        arrays[name] = flat.reshape(arr.shape)
    put(model, arrays)


def put(model, arrays):
    """Sets the model's tensors from {name: array in the file's order}."""
    for name, a in arrays.items():
        v = torch.from_numpy(np.asarray(a, np.float32))
        kind, layer = name.split("_", 1)
        if layer.startswith("conv"):
            k, tag = int(layer[4]), layer[-3:]
            conv = (model.wide if tag == "1x3" else model.tall)[k - 1]
            if kind == "W":
                v = v.permute(3, 2, 0, 1)
                if k == 1 and tag == "1x3":
                    v = v / INPUT_SCALE
                target = conv.weight
            else:
                target = conv.bias
        else:
            fc = getattr(model, layer)
            if kind == "W":
                o, c, kh, kw = fc.weight.shape
                target, v = fc.weight, v.reshape(kh, kw, c, o).permute(3, 2, 0, 1)
            else:
                target = fc.bias
        with torch.no_grad():
            target.copy_(v)
