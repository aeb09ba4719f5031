"""The digit, letter and Hanzi networks exactly as the worker evaluates them, in float32, and their export
to the worker's parameter files."""
import os

import numpy as np
import torch
from torch import nn

# Channels of the four convolutions, the first dense layer's width and the class count.
SHAPES = {
    "digit": ((16, 32, 64, 128), 128, 10),
    "letter": ((8, 16, 32, 64), 512, 26),
    "hanzi": ((16, 32, 64, 128), 1024, 3755),
}
POOLS = (4, 2, 2, 2)

# Parameter file of every tensor, in load order.
FILES = {
    "digit": {
        "W_conv1": "27923589872872378985", "B_conv1": "84795673194334955249",
        "W_conv2": "664662630883376820", "B_conv2": "939372597684626827",
        "W_conv3": "14454610146158168413", "B_conv3": "9066896513769137926",
        "W_conv4": "64462656833515661", "B_conv4": "503923537429374963",
        "W_fc1": "39956077212943369916", "B_fc1": "7831355068151934773",
        "W_fc2": "77226199874447349854", "B_fc2": "7357771381563541450",
    },
    "letter": {
        "W_conv1": "8537454221230893685", "B_conv1": "85656194111596548076",
        "W_conv2": "88836479375684967", "B_conv2": "10081959827749203880",
        "W_conv3": "7522916336451123597", "B_conv3": "1865037777080698430",
        "W_conv4": "128080100866077425595", "B_conv4": "554044658146067612",
        "W_fc1": "51666643265029134712", "B_fc1": "8712787114992196338",
        "W_fc2": "173496885723586565", "B_fc2": "919752147981154083",
    },
    "hanzi": {
        "W_conv1": "117526283156714758", "B_conv1": "8717501255430749910",
        "W_conv2": "18452238774961623885", "B_conv2": "90898422716557513547",
        "W_conv3": "75715317100248391750", "B_conv3": "1939148215764392159",
        "W_conv4": "59540552319361002444", "B_conv4": "67397614793894916719",
        "W_fc1": "818481192494829615", "B_fc1": "95289389932298979862",
        "W_fc2": "4925100465846871913", "B_fc2": "988784931801063636",
    },
}


class Net(nn.Module):
    def __init__(self, net):
        super().__init__()
        channels, hidden, classes = SHAPES[net]
        cin = 1
        self.convs = nn.ModuleList()
        for c in channels:
            self.convs.append(nn.Conv2d(cin, c, 3, padding=1))
            cin = c
        self.fc1 = nn.Linear(4 * 4 * cin, hidden)
        self.fc2 = nn.Linear(hidden, classes)
        # Only while training; the worker's pass has no dropout and none is exported.
        self.drop = nn.Dropout(0.3)

    def forward(self, x, first=0):
        """The class scores; with first, x is the activation after the first `first`
        convolutions (see lower)."""
        x = self.lower(x, len(self.convs), first)
        # The worker lists the last activation by row, column, channel.
        x = x.permute(0, 2, 3, 1).reshape(x.shape[0], -1)
        return self.fc2(self.drop(torch.relu(self.fc1(self.drop(x)))))

    def lower(self, x, upto, first=0):
        """The activation after convolutions first .. upto - 1 (each pooled and rectified)."""
        for conv, s in list(zip(self.convs, POOLS))[first:upto]:
            # Pooling before the ReLU gives the same values (the ReLU keeps order) for a
            # fraction of the work.
            x = torch.relu(nn.functional.max_pool2d(conv(x), s))
        return x


def network_input(prepared):
    """The prepared 128 x 128 pictures (uint8, rows) as the network reads them: v / 255 - 0.3."""
    x = torch.from_numpy(prepared).float().unsqueeze(1) / 255.0 - 0.3
    return x.contiguous(memory_format=torch.channels_last)


def _number(v):
    # The shortest decimal text that reads back to the same float32; tiny values with an exponent.
    if v != 0 and abs(v) < 1e-4:
        return np.format_float_scientific(v, unique=True, trim="-")
    return np.format_float_positional(v, unique=True, trim="-")


def _text(values):
    return ",".join(_number(v) for v in values)


def tensors(model):
    """{name: float32 array in the file's order}."""
    t = {}
    for k, conv in enumerate(model.convs, 1):
        t["W_conv%d" % k] = conv.weight.detach().permute(2, 3, 1, 0).contiguous().numpy()
        t["B_conv%d" % k] = conv.bias.detach().numpy()
    t["W_fc1"] = model.fc1.weight.detach().T.contiguous().numpy()
    t["B_fc1"] = model.fc1.bias.detach().numpy()
    t["W_fc2"] = model.fc2.weight.detach().T.contiguous().numpy()
    t["B_fc2"] = model.fc2.bias.detach().numpy()
    return t


def export(model, net, folder):
    """Writes the network's twelve files into folder; returns their names."""
    os.makedirs(folder, exist_ok=True)
    names = []
    for name, arr in tensors(model).items():
        flat = arr.astype(np.float32).ravel()
        if not np.all(np.isfinite(flat)):
            raise SystemExit("train: %s holds a value that is not finite" % name)
        text = _text(flat)
        # Numbers and commas only, no final line break.
        fname = FILES[net][name] + ".csv"
        with open(os.path.join(folder, fname), "w") as f:
            f.write(text)
        names.append(fname)
    return names


def load(model, net, folder):
    """Sets the model's tensors from the parameter files of folder, as export wrote them."""
    arrays = {}
    for name, arr in tensors(model).items():
        with open(os.path.join(folder, FILES[net][name] + ".csv")) as f:
            arrays[name] = np.array(f.read().split(","), dtype=np.float32)
    put(model, arrays)


def put(model, arrays):
    """Sets the model's tensors from {tensor name: numbers in the file's order}."""
    for name, arr in tensors(model).items():
        flat = np.asarray(arrays[name], np.float32).ravel()
        if flat.size != arr.size:
            raise SystemExit("train: %s holds %d numbers, not %d" % (name, flat.size, arr.size))
        v = torch.from_numpy(flat.reshape(arr.shape))
        kind, layer = name.split("_")
        if layer.startswith("conv"):
            conv = model.convs[int(layer[4:]) - 1]
            target, v = (conv.weight, v.permute(3, 2, 0, 1)) if kind == "W" else (conv.bias, v)
        else:
            fc = getattr(model, layer)
            target, v = (fc.weight, v.T) if kind == "W" else (fc.bias, v)
        with torch.no_grad():
            target.copy_(v)
