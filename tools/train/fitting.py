"""What the training scripts' fits do alike."""


def step(net, loss_fn, opt, sched, xb, yb, *net_args):
    """One optimiser step on the minibatch xb with targets yb (the learning rate moves on by one
    step too); returns the batch's output and its mean loss as a float."""
    out = net(xb, *net_args)
    loss = loss_fn(out, yb)
    opt.zero_grad()
    loss.backward()
    opt.step()
    sched.step()
    return out, float(loss)
